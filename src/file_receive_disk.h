// The disk as the receive side uses it: free space, and moving a finished part
// file into the inbox under a name that is still free. Tests replace the
// system calls that cannot be provoked on demand.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <span>
#include <string_view>

#include "src/file_error.h"

namespace tv {

// Longest name a file in the inbox gets, in bytes.
inline constexpr std::size_t kMaxSafeNameBytes = 255;

class ReceiveDisk {
 public:
  virtual ~ReceiveDisk() = default;
  // Bytes an ordinary writer may still use in the file system of `dir`, or an errno value.
  virtual std::expected<std::uint64_t, int> free_bytes(const std::string& dir);
  // Moves `from` to `to` unless something already is at `to`: 0, or an errno value
  // (EEXIST when the name is taken, EXDEV across file systems).
  virtual int move_noreplace(const std::string& from, const std::string& to);
  // Makes the data of the open file durable: 0, or an errno value.
  virtual int sync(int fd);

  static ReceiveDisk& system();
};

// Numbered names for a name that is taken: "name (1).ext", "name (2).ext", and so on,
// cut to stay within 255 bytes.
std::string numbered_name(std::string_view name, unsigned n);

// Moves the part file into `inbox` as `name`, or the first free numbered name; an
// existing file is never replaced. Across file systems the file is copied and synced
// before the part file goes. On failure the part file stays and the error says why.
// Answers the path the file got.
FileResult<std::string> place_in_inbox(ReceiveDisk& disk, const std::string& part, const std::string& inbox,
                                       const std::string& name);

// Writes `bytes` as a new file in `folder` named `name`, or the first free numbered
// name: written and synced under a hidden temporary name first, so that no name ever
// holds a partial file, and no existing file is replaced. Answers the path.
FileResult<std::string> write_under_free_name(ReceiveDisk& disk, const std::string& folder, const std::string& name,
                                              std::span<const std::uint8_t> bytes);

}  // namespace tv
