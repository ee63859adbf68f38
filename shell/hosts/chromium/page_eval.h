// Evaluating an expression in the application's page and reading its value,
// for the host's own needs (clipboard, dialogs). Blocking: never call it on
// the DevTools reader thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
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
};

// The error text of a Runtime.evaluate result that threw, or empty.
std::string exception_text(const json::Value* result);

}  // namespace tv::shell::chromium
