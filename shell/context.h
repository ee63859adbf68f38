// The application context the shell opens its window from: configuration,
// package information, icon, grants and the embedded assets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/grants.h"

namespace tv::shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  // Strict semantic-version text; nothing when it is not one.
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

struct WindowConfig {
  std::string label;
  std::string url;  // the embedded page it loads, for example "index.html"
  std::string title;
  int width = 0;
  int height = 0;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  std::string csp;
  std::vector<WindowConfig> windows;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  Config config;
  PackageInfo package;
  Icon default_icon;
  Grants grants;
  const AssetTable* assets = nullptr;
};

}  // namespace tv::shell
