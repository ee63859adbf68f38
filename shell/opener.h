// Web addresses that must not open in the app view go to the desktop's browser.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tv::shell {

// An absolute http or https address with a host, and nothing in it a program's
// argument should not carry (spaces, control characters).
bool is_web_address(std::string_view url);

// "https://host" of an address, for log lines: paths and queries may carry tokens.
std::string address_for_log(std::string_view url);

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands `url` on; only web addresses are accepted. Does not wait for the browser.
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

// Runs `program url` (the desktop's xdg-open unless told otherwise, for example a
// recorder in tests) without a shell, and reaps it in the background.
std::unique_ptr<Opener> make_program_opener(std::string program);

inline constexpr std::string_view kDesktopOpener = "xdg-open";

}  // namespace tv::shell
