// Evaluating an expression in the application's page and reading its value,
// for the host's own needs (clipboard, dialogs). Blocking: never call it on
// the DevTools reader thread.
//
// What asks the user goes into a world of its own beside the page's: page
// script can replace `window.prompt` in its world, never in that one, so it
// cannot answer for the user.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/hosts/chromium/devtools.h"

namespace tv::shell::chromium {

struct PageEval {
  DevTools* devtools = nullptr;
  std::function<std::string()> session;  // the page's session, empty before it is attached

  // Awaits the expression's promise (if any) and answers its value as JSON text.
  std::expected<std::string, std::string> value(std::string_view expression,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The same in a new isolated world of the page's main frame, where only the host's code runs.
  std::expected<std::string, std::string> isolated_value(std::string_view expression,
                                                         std::chrono::milliseconds timeout) const;

 private:
  std::expected<std::string, std::string> evaluate(const std::string& session, std::string_view expression,
                                                   std::optional<int> context,
                                                   std::chrono::milliseconds timeout) const;
};

// The error text of a Runtime.evaluate result that threw, or empty.
std::string exception_text(const json::Value* result);

}  // namespace tv::shell::chromium
