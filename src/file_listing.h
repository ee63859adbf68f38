// Folder listings of the file module: the walk for batch sends and the inbox.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command.h"
#include "file_error.h"
#include "path_scope.h"

namespace tv {

struct DirFileEntry {
  std::string path;
  std::string relPath;
  std::uint64_t size = 0;
  static constexpr std::string_view kName = "DirFileEntry";
  static auto fields() {
    return std::tuple{field("path", &DirFileEntry::path), field("relPath", &DirFileEntry::relPath),
                      field("size", &DirFileEntry::size)};
  }
};

struct DirListing {
  std::string dirName;
  std::vector<DirFileEntry> files;
  std::uint64_t totalBytes = 0;
  bool truncated = false;
  static constexpr std::string_view kName = "DirListing";
  static auto fields() {
    return std::tuple{field("dirName", &DirListing::dirName), field("files", &DirListing::files),
                      field("totalBytes", &DirListing::totalBytes), field("truncated", &DirListing::truncated)};
  }
};

struct ReceivedFile {
  std::string rawName;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t mtimeMs = 0;
  std::string fullPath;
  static constexpr std::string_view kName = "ReceivedFile";
  static auto fields() {
    return std::tuple{field("rawName", &ReceivedFile::rawName), field("name", &ReceivedFile::name),
                      field("size", &ReceivedFile::size), field("mtimeMs", &ReceivedFile::mtimeMs),
                      field("fullPath", &ReceivedFile::fullPath)};
  }
};

inline constexpr std::uint32_t kDefaultMaxFiles = 1000;
inline constexpr std::uint32_t kMaxListedFiles = 10000;
inline constexpr int kMaxWalkDepth = 16;

// Every regular file under `root` down to depth 16, hidden entries and symbolic
// links left out, at most `max_files` (default 1,000, clamped to 1..10,000),
// sorted bytewise by relative path. A root outside `scope` is refused.
FileResult<DirListing> walk_dir_files(const PathScope& scope, const std::string& root,
                                      std::optional<std::uint32_t> max_files);

// The regular files directly in `inbox` (links followed), newest first. A folder
// outside `scope` is refused.
FileResult<std::vector<ReceivedFile>> list_received_files(const PathScope& scope, const std::string& inbox);

// file_list_dir, list_received_files.
std::span<const CommandSpec> file_listing_commands();

}  // namespace tv
