/*
 * Turns three manifest texts and an asset table into the context the shell starts with. Each text
 * is parsed into its own document, and small readers copy values out or throw when a key is
 * missing, so one bad value ends the whole build. The policy string comes from build_csp, which
 * parses the configuration again for its hosts. built_in_version stands apart: it answers a
 * fallback instead of throwing.
 */
#include "app_context.h"

#include <array>
#include <stdexcept>

#include "generated.h"
#include "json.h"

#ifndef TELVANE_DEVELOPMENT
#define TELVANE_DEVELOPMENT 0
#endif

namespace tv {

namespace {

std::shared_ptr<const json::Document> parse_manifest(std::string_view text, const char* what) {
  std::string error;
  auto doc = json::parse(std::string(text), &error);
  if (!doc) throw std::runtime_error(std::string("manifest ") + what + ": " + error);
  return doc;
}

// The answer points into the parsed document, so the caller must keep that document alive while
// using it.
const json::Value& need(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m) throw std::runtime_error("manifest: missing " + std::string(key));
  return *m;
}

std::string text(const json::Value& v, std::string_view key) {
  const json::Value& m = need(v, key);
  if (m.kind != json::Kind::String) throw std::runtime_error("manifest: " + std::string(key) + " is not text");
  return std::string(m.str);
}

int integer(const json::Value& v, std::string_view key) {
  const json::Value& m = need(v, key);
  // The parser's number kind decides, so a number it does not mark unsigned is refused just as
  // text is.
  if (m.kind != json::Kind::Number || m.num != json::NumKind::Unsigned) {
    throw std::runtime_error("manifest: " + std::string(key) + " is not a count");
  }
  return static_cast<int>(m.u);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that holds the marker is not
  // expanded again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// A 32 × 32 RGBA picture: a rounded brand-blue square with a white bar.
const std::array<std::uint8_t, 32 * 32 * 4>& default_icon() {
  // Static, since the context keeps only a span over these pixels.
  static const auto pixels = [] {
    std::array<std::uint8_t, 32 * 32 * 4> p{};
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        auto* px = &p[static_cast<std::size_t>((y * 32 + x) * 4)];
        // dx and dy measure how far a pixel lies outside columns and rows 4 to 27. At the corner
        // (0, 0) both are 4 and the sum 32 exceeds 16, so it is transparent; at (2, 1) the sum 4 +
        // 9 = 13 keeps it opaque.
        int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
        int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
        bool inside = dx * dx + dy * dy <= 16;
        bool bar = y >= 14 && y <= 17 && x >= 8 && x <= 23;
        px[0] = bar ? 255 : 37;
        px[1] = bar ? 255 : 99;
        px[2] = bar ? 255 : 235;
        px[3] = inside ? 255 : 0;
      }
    }
    return p;
  }();
  return pixels;
}

}  // namespace

std::string build_csp(std::string_view config_text, std::string_view csp_text, bool development) {
  auto config = parse_manifest(config_text, "config");
  auto csp = parse_manifest(csp_text, "csp");
  const json::Value& service = need(config->root(), "service");
  // The stand-in service on loopback, for development builds only.
  std::string dev;
  // Read whatever `development` says, so a missing devPort throws even when the result goes
  // unused.
  std::string port = std::to_string(integer(service, "devPort"));
  for (const auto& host : need(service, "devHosts").items) {
    // Each host gives two sources on the same port, one for plain requests and one for web
    // sockets.
    dev += (dev.empty() ? "" : " ") + std::string("http://") + std::string(host.str) + ":" + port;
    dev += " ws://" + std::string(host.str) + ":" + port;
  }
  std::string out;
  for (const auto& directive : need(csp->root(), "directives").items) {
    // A directive is a pair: its name, then the list of its sources.
    if (directive.items.size() != 2) throw std::runtime_error("manifest csp: bad directive");
    std::string d(directive.items[0].str);
    for (const auto& source : directive.items[1].items) {
      // Left out here because the replacement below runs whatever the build, and would put the
      // hosts in.
      if (source.str == "${devSources}" && (!development || dev.empty())) continue;
      d += " " + std::string(source.str);
    }
    d = replace_all(d, "${apiHost}", text(service, "apiHost"));
    d = replace_all(d, "${webHost}", text(service, "webHost"));
    d = replace_all(d, "${devSources}", dev);
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

shell::AppContext build_app_context_from(std::string_view config_text, std::string_view csp_text,
                                         std::string_view grants_text, const shell::AssetTable& assets) {
  shell::AppContext ctx;
  auto config_doc = parse_manifest(config_text, "config");
  const json::Value& config = config_doc->root();

  // 1. Configuration.
  auto& c = ctx.config;
  c.product_name = text(config, "productName");
  c.version = text(config, "version");
  c.identifier = text(config, "identifier");
  c.frontend_dist = text(need(config, "build"), "frontendDist");
  c.dev_url = text(need(config, "build"), "devUrl");
  for (const auto& icon : need(need(config, "bundle"), "icons").items) c.bundle_icons.emplace_back(icon.str);
  for (const auto& w : need(config, "windows").items) {
    c.windows.push_back({text(w, "label"), text(w, "url"), text(w, "title"), integer(w, "width"),
                         integer(w, "height")});
  }
  c.csp = build_csp(config_text, csp_text, development_build());

  // 2. Package information, with the version parsed strictly.
  const json::Value& pkg = need(config, "package");
  ctx.package.name = text(pkg, "name");
  // Three numbers are required, so a configured version of 1.2 stops the build here.
  auto version = shell::SemVer::parse(c.version);
  if (!version) throw std::runtime_error("manifest: version is not a semantic version");
  ctx.package.version = *version;
  ctx.package.authors = text(pkg, "authors");
  ctx.package.description = text(pkg, "description");
  ctx.package.crate_name = text(pkg, "crateName");

  // 3, 4. The resolved grants, each for the configured window pattern, then the file-system scope.
  auto grants_doc = parse_manifest(grants_text, "grants");
  const json::Value& grants = grants_doc->root();
  std::string window = text(grants, "window");
  if (window.empty()) throw std::runtime_error("manifest grants: empty window pattern");
  bool local_only = need(grants, "localOnly").boolean;
  const json::Value& modules = need(grants, "modules");
  // keys and items run in parallel: module fs with command size becomes the grant fs.size.
  for (std::size_t m = 0; m < modules.keys.size(); ++m) {
    for (const auto& command : modules.items[m].items) {
      ctx.grants.entries.push_back(
          {std::string(modules.keys[m]) + "." + std::string(command.str), {{window, local_only}}});
    }
  }
  const json::Value& scope = need(grants, "fsScope");
  for (const auto& p : need(scope, "allow").items) ctx.grants.fs_allow.emplace_back(p.str);
  for (const auto& p : need(scope, "deny").items) ctx.grants.fs_deny.emplace_back(p.str);

  // 5. Icon and assets.
  ctx.default_icon = {std::span<const std::uint8_t>(default_icon()), 32, 32};
  // Only the address is kept, so the table must outlive the context.
  ctx.assets = &assets;
  return ctx;
}

bool development_build() { return TELVANE_DEVELOPMENT != 0; }

shell::AppContext build_app_context() {
  return build_app_context_from(generated::kManifestConfig, generated::kManifestCsp, generated::kManifestGrants,
                                generated::asset_table());
}

std::string built_in_version() {
  auto doc = json::parse(std::string(generated::kManifestConfig));
  // A text that fails to parse gives a null document, which ends as unknown like a missing or
  // non-text version.
  const json::Value* v = doc ? doc->root().find("version") : nullptr;
  return v && v->kind == json::Kind::String ? std::string(v->str) : std::string("unknown");
}

}  // namespace tv
