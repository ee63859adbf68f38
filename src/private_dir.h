// Folders only this user may enter (mode 0700), and files only this user may read.
#pragma once

#include <expected>
#include <string>

namespace tv {

// Creates `path` and every missing parent with mode 0700. An existing folder must belong
// to this user; it is tightened to 0700. Errors are texts naming the folder.
std::expected<void, std::string> ensure_private_dir(const std::string& path);

// For a folder in a place every user can write to (such as /tmp): creates it with mode
// 0700, and refuses one that is there already as a symbolic link, as something other
// than a folder or owned by another user. The parent must exist.
std::expected<void, std::string> ensure_private_dir_in_shared_place(const std::string& path);

// Tightens a file this user owns to mode 0600; a missing file is fine.
std::expected<void, std::string> make_file_private(const std::string& path);

}  // namespace tv
