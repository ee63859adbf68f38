// Answers to the web view's requests for the application's origin, from the
// embedded asset table: Fetch.fulfillRequest parameters.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/assets.h"

namespace tv::shell::chromium {

// The path of `url` on `origin` ("/index.html" for "http://app.localhost/index.html?x#y"),
// or nothing when the URL is not on that origin.
std::optional<std::string> path_on_origin(std::string_view url, std::string_view origin);

struct Response {
  int status = 200;
  std::string media_type;
  std::string csp;          // Content-Security-Policy, on HTML responses only
  std::string body_base64;  // shared by repeated requests for the same asset
};

class AssetServer {
 public:
  // `csp` is the configured policy; `extra_connect` the fast path's source, added to connect-src.
  AssetServer(const AssetTable& table, std::string csp, std::string extra_connect);

  Response respond(std::string_view method, std::string_view path);
  // The parameters of Fetch.fulfillRequest for request `request_id`.
  std::string fulfill_params(std::string_view request_id, std::string_view method, std::string_view path);

 private:
  const AssetTable& table_;
  std::string csp_;
  std::string extra_connect_;
  std::mutex mu_;
  std::map<std::string, Response, std::less<>> cache_;  // by requested path
};

}  // namespace tv::shell::chromium
