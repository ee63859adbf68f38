// The window host's platform services for the plugins: the clipboard through
// the page's own clipboard interface, and dialogs.
//
// Dialogs: with a display and the desktop's zenity program, native dialogs;
// otherwise the page's JavaScript dialogs (alert for a message, prompt for a
// path), called from a world of their own so that page script cannot answer
// them. Headless, a message is only logged, and a JavaScript dialog that no
// DevTools client answers is dismissed by the host after a grace period.
#pragma once

#include "shell/app.h"
#include "shell/hosts/chromium/page_eval.h"

namespace tv::shell::chromium {

class ChromiumBackend final : public HostBackend {
 public:
  ChromiumBackend(PageEval page, bool headless);

  std::expected<void, std::string> clipboard_write_text(const std::string& text) override;
  std::expected<std::string, std::string> clipboard_read_text() override;
  std::expected<void, std::string> dialog_message(const std::string& title, const std::string& text) override;
  std::expected<std::optional<std::vector<std::string>>, std::string> dialog_open(bool directory,
                                                                                    bool multiple) override;
  std::expected<std::optional<std::string>, std::string> dialog_save(const std::string& default_path) override;

 private:
  std::expected<std::optional<std::string>, std::string> prompt(const std::string& label, const std::string& initial);
  PageEval page_;
  bool headless_;
  std::string zenity_;  // empty when native dialogs are not available
};

// Splits the answer of a several-files prompt ("a; b;c") into paths.
std::vector<std::string> split_paths(std::string_view text);

}  // namespace tv::shell::chromium
