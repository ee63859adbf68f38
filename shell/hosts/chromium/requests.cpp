/*
 * Turns a request for a path into the JSON parameters that answer it. A caller first reduces a URL
 * to its path with path_on_origin; fulfill_params then has respond build or reuse a Response and
 * writes it out as status, headers and base64 body. The cache is the one state that changes after
 * construction, and mu_ guards it.
 */
#include "shell/hosts/chromium/requests.h"

#include "src/base/base64.h"
#include "src/base/json.h"

namespace tv::shell::chromium {

namespace {
// The page asks for a handful of paths; anything beyond is answered uncached.
constexpr std::size_t kCacheEntries = 64;
}  // namespace

std::optional<std::string> path_on_origin(std::string_view url, std::string_view origin) {
  if (url.size() < origin.size() || url.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view rest = url.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

AssetServer::AssetServer(const AssetTable& table, std::string csp, std::string extra_connect)
    : table_(table), csp_(std::move(csp)), extra_connect_(std::move(extra_connect)) {}

Response AssetServer::respond(std::string_view method, std::string_view path) {
  if (method != "GET" && method != "HEAD") {
    return Response{405, "text/plain", {}, base64::encode(std::string_view("method not allowed"))};
  }
  {
    std::lock_guard g(mu_);
    if (auto it = cache_.find(path); it != cache_.end()) return it->second;
  }
  // Lookup and encoding run without the lock, so two threads may build the same answer; emplace
  // then keeps the first one stored.
  Response r;
  auto asset = lookup_asset(table_, path);
  if (!asset) {
    r = Response{404, "text/plain", {}, base64::encode(std::string_view("not found"))};
  } else {
    r.media_type = asset->media_type;
    if (r.media_type == "text/html") r.csp = served_csp(csp_, table_, asset->key, extra_connect_);
    r.body_base64 = base64::encode(asset->body);
  }
  std::lock_guard g(mu_);
  // Entries are not evicted, and a 404 takes one as well.
  if (cache_.size() < kCacheEntries) cache_.emplace(std::string(path), r);
  return r;
}

std::string AssetServer::fulfill_params(std::string_view request_id, std::string_view method, std::string_view path) {
  Response r = respond(method, path);
  json::Writer w;
  w.reserve(r.body_base64.size() + 1024);
  w.begin_object();
  w.key("requestId");
  w.string(request_id);
  w.key("responseCode");
  w.u64(static_cast<std::uint64_t>(r.status));
  w.key("responseHeaders");
  w.begin_array();
  auto header = [&w](std::string_view name, std::string_view value) {
    w.element();
    w.begin_object();
    w.key("name");
    w.string(name);
    w.key("value");
    w.string(value);
    w.end_object();
  };
  header("Content-Type", r.media_type);
  header("Cache-Control", "no-cache");
  header("X-Content-Type-Options", "nosniff");
  if (!r.csp.empty()) header("Content-Security-Policy", r.csp);
  w.end_array();
  w.key("body");
  // The cache key has no method, so HEAD shares the entry of GET and the body is dropped only
  // here.
  w.string(method == "HEAD" ? std::string_view{} : std::string_view(r.body_base64));
  w.end_object();
  return w.take();
}

}  // namespace tv::shell::chromium
