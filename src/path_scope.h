// Which paths the page's file commands may reach: what the user picked through
// the dialogs in this run (a file, or a folder with everything under it) and the
// application's own folders, never the web view's profile. Paths are compared in
// their resolved form, with symbolic links and ".." followed, so that no link or
// ".." leads out.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// The real form of the absolute `path`: a tail that does not exist yet is appended
// as written ("." dropped, ".." refused). None for a relative path, a NUL byte, or a
// path that cannot be resolved.
std::optional<std::string> resolve_path(std::string_view path);

// The real path of the file open as `fd`.
std::optional<std::string> descriptor_path(int fd);

// True when the resolved `path` is `root` or lies below it.
bool path_within(std::string_view path, std::string_view root);

// The refusal of a path that holds a NUL byte (it would be cut short by the system).
inline constexpr std::string_view kNulInPath = "path contains a NUL byte";

class PathScope {
 public:
  struct AppFolders {
    std::string data;         // the application data folder (its temporary folder and inbox included)
    std::string inbox;        // the inbox in the download folder
    std::string screenshots;  // the screenshot folder
  };

  enum class Use {
    Read,        // the picks and every application folder
    Receive,     // the data folder and the inbox only
    PickedFile,  // a file the user picked, exactly, and nothing else
  };

  void set_app_folders(AppFolders folders);
  // The web view's profile (inside the data folder): out of reach, whatever was picked.
  void set_profile(std::string folder);
  // What a dialog answered; `directory` grants everything below each path.
  void grant(const std::vector<std::string>& paths, bool directory);

  // The resolved path when `path` may be used so, else the refusal text.
  std::expected<std::string, std::string> check(std::string_view path, Use use) const;
  // The same for a file already open: its real path must still lie in scope, so that
  // a path changed between check and open is caught.
  std::expected<std::string, std::string> check_open(int fd, std::string_view path, Use use) const;
  // True when the resolved `path` lies in the web view's profile.
  bool kept_out(std::string_view resolved) const;

 private:
  bool allowed(const std::string& resolved, Use use) const;
  void resolve_roots() const;
  bool in_app_folders(const std::string& resolved, Use use) const;
  bool in_profile(std::string_view resolved) const { return path_within(resolved, profile_); }

  mutable std::mutex mu_;
  AppFolders folders_;
  std::string profile_folder_;
  mutable std::vector<std::string> roots_;  // data, inbox, screenshots, resolved ("" when unset)
  mutable std::string profile_;             // resolved ("" when unset)
  mutable bool roots_resolved_ = false;
  std::vector<std::string> files_;           // resolved picked files
  std::vector<std::string> folders_picked_;  // resolved picked folders
};

std::string forbidden_path_text(std::string_view path);

}  // namespace tv
