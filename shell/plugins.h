// The shell's plugins: operating-system information, dialogs, file system
// (scoped to the application data folder) and clipboard, plus the shell's own
// path and application modules.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace tv::shell {

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  bool handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) override;
};

// What the user chose in an open dialog: the paths, and whether they are folders.
using PickListener = std::function<void(const std::vector<std::string>& paths, bool directory)>;

// Its open operation tells `on_pick` what the user chose, before the page hears it.
class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(PickListener on_pick = {}) : on_pick_(std::move(on_pick)) {}
  std::string_view name() const override { return "dialog"; }
  bool handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) override;

 private:
  PickListener on_pick_;
};

// Whether the absolute `path` names a file the user picked through a dialog in this run.
using PickedFile = std::function<bool(const std::string& path)>;

// Reaches what its scope holds; outside it, only reads (size, read_file, read_text_file) of
// a file that `picked` names.
class FsPlugin final : public Plugin {
 public:
  explicit FsPlugin(PickedFile picked = {}) : picked_(std::move(picked)) {}
  std::string_view name() const override { return "fs"; }
  bool handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) override;

 private:
  PickedFile picked_;
};

// Also the native clipboard commands' way to the system clipboard.
class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard"; }
  bool handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) override;

  void attach(App* app) { app_ = app; }
  std::expected<void, std::string> write_text(const std::string& text);
  std::expected<std::string, std::string> read_text();

 private:
  App* app_ = nullptr;
};

// Where the application's folders lie: `resolve_directory` with {directory: "appData" | "download"}.
class PathModule final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  bool handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) override;
};

// The user's download folder: XDG_DOWNLOAD_DIR, else the user-dirs file, else $HOME/Downloads.
std::expected<std::string, std::string> download_dir();

class AppModule final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) override;
};

// The values the operating-system module's script reads without a call.
struct OsValues {
  std::string arch, eol, exe_extension, family, platform, type, version;
};
OsValues os_values();
std::string os_values_json();

}  // namespace tv::shell
