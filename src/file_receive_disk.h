// The disk as the receive side uses it: free space, and moving a finished part
// file into the inbox under a name that is still free. Every step that changes
// the disk goes through ReceiveDisk, so that tests can fail it or stop there.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/file_error.h"

namespace tv {

// Longest name a file in the inbox gets, in bytes.
inline constexpr std::size_t kMaxSafeNameBytes = 255;

struct DiskSpace {
  std::uint64_t available = 0;  // what an ordinary writer may still use
  std::uint64_t total = 0;      // the file system's size
};

class ReceiveDisk {
 public:
  virtual ~ReceiveDisk() = default;
  // The file system of `dir`, or an errno value.
  virtual std::expected<DiskSpace, int> space(const std::string& dir);
  // Moves `from` to `to` unless something already is at `to`: 0, or an errno value
  // (EEXIST when the name is taken, EXDEV across file systems).
  virtual int move_noreplace(const std::string& from, const std::string& to);
  // Writes all of `data` to the open file: 0, or an errno value.
  virtual int write(int fd, std::span<const std::uint8_t> data);
  // Writes all of `data` to the open file at `offset`: 0, or an errno value (some of the
  // bytes may be written then).
  virtual int write_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset);
  // Makes the data of the open file durable: 0, or an errno value.
  virtual int sync(int fd);
  // Makes the names in the folder durable.
  virtual void sync_dir(const std::string& dir);
  // Removes a file: 0, or an errno value.
  virtual int remove(const std::string& path);

  static ReceiveDisk& system();
};

// The hidden name a file has in `folder` while it is written: ".telvane-<run>-<n>.tmp",
// where <run> is this run's own mark.
std::string hidden_temp_path(const std::string& folder);
// The run mark of such a hidden name, of any run; nothing for other names.
std::optional<std::string_view> hidden_temp_run(std::string_view name);
// Whether `name` is such a hidden name of another run than this one.
bool stale_hidden_temp(std::string_view name);

// Numbered names for a name that is taken: "name (1).ext", "name (2).ext", and so on,
// cut to stay within 255 bytes.
std::string numbered_name(std::string_view name, unsigned n);

// Moves the part file into `inbox` as `name`, or the first free numbered name; an
// existing file is never replaced. Across file systems the file is copied under a
// hidden name in the inbox, synced and renamed, and only then the part file goes, so
// that no name in the inbox ever holds a partial file. On failure the part file stays
// and the error says why. Answers the path the file got.
FileResult<std::string> place_in_inbox(ReceiveDisk& disk, const std::string& part, const std::string& inbox,
                                       const std::string& name);

// Writes `bytes` as a new file in `folder` named `name`, or the first free numbered
// name: written and synced under a hidden temporary name first, so that no name ever
// holds a partial file, and no existing file is replaced. Answers the path.
FileResult<std::string> write_under_free_name(ReceiveDisk& disk, const std::string& folder, const std::string& name,
                                              std::span<const std::uint8_t> bytes);

}  // namespace tv
