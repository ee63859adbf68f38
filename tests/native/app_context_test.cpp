// The built-in context: configuration, policy, grants and the asset table.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/app.h"
#include "shell/assets.h"
#include "src/app_context.h"
#include "src/generated.h"

namespace tv {
namespace {

// Checks what build_app_context() puts together from the generated values, and the asset table
// that is served with it. The policy, grant and configuration tests build a fresh context and hold
// it to literal expectations, so a deliberate change to the generated inputs has to be matched
// here. The development-source and faulty-value tests call the builders with their own arguments,
// and the asset tests read generated::asset_table() directly. No test changes state that another
// one reads, so their order does not matter.
TEST(AppContext, Configuration) {
  auto ctx = build_app_context();
  EXPECT_EQ(ctx.config.product_name, "Telvane");
  EXPECT_EQ(ctx.config.version, "0.2.12");
  EXPECT_EQ(ctx.config.identifier, "com.orvanta.mobile");
  // Stops the test here, because the lines below index windows[0] and would read past the end of
  // an empty list.
  ASSERT_EQ(ctx.config.windows.size(), 1U);
  EXPECT_EQ(ctx.config.windows[0].label, "main");
  EXPECT_EQ(ctx.config.windows[0].url, "index.html");
  EXPECT_EQ(ctx.config.windows[0].title, "Telvane");
  EXPECT_EQ(ctx.config.windows[0].width, 420);
  EXPECT_EQ(ctx.config.windows[0].height, 800);
  EXPECT_EQ(ctx.package.version.to_string(), "0.2.12");
  EXPECT_EQ(ctx.package.description.size(), 55U);
  EXPECT_EQ(ctx.package.crate_name, "vorlith");
  // At four bytes a pixel this is 1024 pixels, for example 32 by 32.
  EXPECT_EQ(ctx.default_icon.rgba.size(), 4096U);
}

// Cuts the policy at "; " and keeps each piece up to its first space: "object-src 'none'; base-uri
// 'none'" gives {"object-src", "base-uri"}. A policy ending in "; " would add an empty name at the
// end, which the comparisons below would notice.
std::vector<std::string> directive_names(const std::string& csp) {
  std::vector<std::string> names;
  for (std::size_t start = 0;;) {
    auto end = csp.find("; ", start);
    auto d = csp.substr(start, end == std::string::npos ? std::string::npos : end - start);
    names.push_back(d.substr(0, d.find(' ')));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return names;
}

TEST(AppContext, PolicyDirectivesInOrder) {
  auto ctx = build_app_context();
  const std::string& csp = ctx.config.csp;
  EXPECT_EQ(directive_names(csp),
            (std::vector<std::string>{"default-src", "connect-src", "img-src", "media-src", "style-src", "script-src",
                                      "object-src", "base-uri", "form-action", "frame-ancestors"}));
  EXPECT_NE(csp.find("connect-src 'self' https://"), std::string::npos);
  EXPECT_NE(csp.find("; script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
                     "frame-ancestors 'none'"),
            std::string::npos)
      << csp;
  EXPECT_EQ(csp, build_csp(generated::kManifestConfig, generated::kManifestCsp, development_build()));
  // Served with the two global script hashes added to script-src.
  auto served = shell::served_csp(csp, *ctx.assets, "/index.html");
  // Matches only when a hash directly follows 'self', so the policy as stored in the context,
  // where a semicolon follows, would not do.
  auto s = served.find("script-src 'self' 'sha256-");
  ASSERT_NE(s, std::string::npos) << served;
  // Ends before the next semicolon, which keeps the quotes of object-src 'none' out of the count.
  auto directive = served.substr(s, served.find(';', s) - s);
  // Three quoted sources with two quotes each: 'self' and two hashes make 6. One hash missing
  // would give 4.
  EXPECT_EQ(std::count(directive.begin(), directive.end(), '\''), 6) << directive;
}

// Only a development build admits the stand-in service; no source is an address range (not a
// valid source expression).
TEST(AppContext, DevelopmentSourcesOnlyInDevelopmentBuilds) {
  // The leading space and closing semicolon are part of the match: the six sources must stand
  // together at the end of their directive.
  const std::string dev_sources =
      " http://127.0.0.1:8080 ws://127.0.0.1:8080 http://localhost:8080 ws://localhost:8080 "
      "http://10.0.2.2:8080 ws://10.0.2.2:8080;";
  // Ends in a semicolon right after the last shipped source, so one added source breaks the match.
  // That is why exactly one of the two strings is expected in each case.
  const std::string shipped_connect =
      "connect-src 'self' https://api.orvanta.com wss://api.orvanta.com https://www.orvanta.com; ";
  // The flag is passed in, so both forms are checked whichever way the test itself was built.
  struct Case {
    bool development;
    bool has_dev_sources;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    std::string csp = build_csp(generated::kManifestConfig, generated::kManifestCsp, c.development);
    EXPECT_EQ(csp.find(dev_sources) != std::string::npos, c.has_dev_sources) << csp;
    EXPECT_EQ(csp.find(shipped_connect) != std::string::npos, !c.has_dev_sources) << csp;
    for (const char* range : {"/16", "/8", "192.168.", "10.0.0.0"}) {
      EXPECT_EQ(csp.find(range), std::string::npos) << range << " in " << csp;
    }
    EXPECT_EQ(csp.find("  "), std::string::npos) << csp;
    // Development sources extend connect-src and must not bring a directive of their own.
    EXPECT_EQ(directive_names(csp).size(), 10U);
  }
}

TEST(AppContext, Grants) {
  auto ctx = build_app_context();
  EXPECT_EQ(ctx.grants.entries.size(), 131U);
  EXPECT_TRUE(ctx.grants.allowed("clipboard.read_text", "main", false));
  EXPECT_TRUE(ctx.grants.allowed("clipboard.write_text", "main", false));
  // Same command as the first check: turning the last argument to true, or naming a window other
  // than "main", is enough for a refusal.
  EXPECT_FALSE(ctx.grants.allowed("clipboard.read_text", "main", true));
  EXPECT_FALSE(ctx.grants.allowed("clipboard.read_text", "other", false));
  for (const char* refused : {"clipboard.read_image", "clipboard.write_image", "clipboard.write_html",
                              "clipboard.clear", "os.hostname", "opener.open_url", "e2e_encrypt_input"}) {
    EXPECT_FALSE(ctx.grants.allowed(refused, "main", false)) << refused;
  }
  EXPECT_EQ(ctx.grants.fs_allow.size(), 5U);
  EXPECT_TRUE(ctx.grants.fs_allowed("/data/app", "/data/app"));
  EXPECT_TRUE(ctx.grants.fs_allowed("/data/app/device.txt", "/data/app"));
  EXPECT_TRUE(ctx.grants.fs_allowed("/data/app/clips/a.png", "/data/app"));
  // Starts with the data folder's text but climbs out of it, so a plain prefix comparison would
  // wrongly allow it. The next path shares the letters of "/data/app" without being inside it.
  EXPECT_FALSE(ctx.grants.fs_allowed("/data/app/../etc/passwd", "/data/app"));
  EXPECT_FALSE(ctx.grants.fs_allowed("/data/apple", "/data/app"));
  EXPECT_FALSE(ctx.grants.fs_allowed("/etc/passwd", "/data/app"));
  // The web view's profile inside the data folder is denied, and so is removing a folder that holds it.
  const std::string profile = "/data/app/" + std::string(shell::kProfileFolder);
  // A trailing slash, a doubled slash and a "." segment still name the denied folder, so the
  // denial cannot rest on the raw spelling.
  for (const std::string& path : {profile, profile + "/Default/Cookies", profile + "/Local State", profile + "/",
                                  "/data/app//" + std::string(shell::kProfileFolder) + "/./Default"}) {
    EXPECT_FALSE(ctx.grants.fs_allowed(path, "/data/app")) << path;
  }
  EXPECT_TRUE(ctx.grants.fs_allowed(profile + "-notes.txt", "/data/app"));
  // Asks in the other direction: does this folder contain something denied? The data folder itself
  // is allowed by fs_allowed and yet holds the profile, so one answer does not stand in for the
  // other.
  EXPECT_TRUE(ctx.grants.fs_holds_denied("/data/app", "/data/app"));
  EXPECT_TRUE(ctx.grants.fs_holds_denied("/data", "/data/app"));
  EXPECT_FALSE(ctx.grants.fs_holds_denied("/data/app/Telvane", "/data/app"));
  EXPECT_FALSE(ctx.grants.fs_holds_denied(profile + "-old", "/data/app"));
  // The data folder's own name is taken as it is written, wildcard characters included.
  EXPECT_TRUE(ctx.grants.fs_allowed("/data/a*p?/x.txt", "/data/a*p?"));
  // Read as a pattern, "a*p?" would match "another-app2": the star takes "nother-ap" and the
  // question mark takes "2".
  EXPECT_FALSE(ctx.grants.fs_allowed("/data/another-app2/x.txt", "/data/a*p?"));
  EXPECT_FALSE(ctx.grants.fs_allowed("/data/a*p?/" + std::string(shell::kProfileFolder), "/data/a*p?"));
}

TEST(AppContext, FaultyBuildValuesFail) {
  std::string config(generated::kManifestConfig);
  auto bad = config;
  // Eight characters are the six of the version and its two quotes. The replacement is quoted too,
  // so the JSON stays well formed and only the version is faulty. If the version in the manifest
  // changes, find() misses and replace() throws outside EXPECT_THROW, failing the test.
  bad.replace(bad.find("\"0.2.12\""), 8, "\"0.2\"");
  EXPECT_THROW(build_app_context_from(bad, generated::kManifestCsp, generated::kManifestGrants,
                                      generated::asset_table()),
               std::runtime_error);
}

TEST(Assets, LookupFallsBackToTheEntryDocument) {
  const auto& table = generated::asset_table();
  auto index = shell::lookup_asset(table, "/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->media_type, "text/html");
  std::string html(index->body.begin(), index->body.end());
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  for (const char* path : {"/", "", "/settings", "/nothing/here", "index.html"}) {
    auto a = shell::lookup_asset(table, path);
    ASSERT_TRUE(a) << path;
    // The key tells which asset answered; a path that is not in the table still succeeds, with the
    // entry document.
    EXPECT_EQ(a->key, "/index.html") << path;
    EXPECT_EQ(a->body, index->body);
  }
  // Every asset decompresses and is typed.
  for (const auto& asset : table.assets) {
    auto a = shell::lookup_asset(table, asset.key);
    ASSERT_TRUE(a) << asset.key;
    // Without this check a failed lookup would pass unseen, since the fallback also returns an
    // asset.
    EXPECT_EQ(a->key, asset.key);
    if (asset.key.ends_with(".js")) {
      EXPECT_EQ(a->media_type, "text/javascript");
    }
    if (asset.key.ends_with(".css")) {
      EXPECT_EQ(a->media_type, "text/css");
    }
    // Compares addresses: get() must return the table's own entry, and two entries sharing a key
    // would fail for one of them.
    EXPECT_EQ(table.get(asset.key), &asset);
  }
  // Unlike lookup_asset, get() has no fallback and answers null for an unknown key.
  EXPECT_EQ(table.get("/index.htm"), nullptr);
}

TEST(Assets, MediaTypeSniffsBeforeExtension) {
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(shell::media_type("/a.js", png), "image/png");
  EXPECT_EQ(shell::media_type("/a.JS", {}), "text/javascript");
  EXPECT_EQ(shell::media_type("/a.css", {}), "text/css");
  // The dot belongs to the folder name, so "v2/file" must not be taken for an extension.
  EXPECT_EQ(shell::media_type("/dir.v2/file", {}), "application/octet-stream");
}

}  // namespace
}  // namespace tv
