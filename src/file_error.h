// The file module's error, the transfer id at the command boundary, and the
// lock of the two file stores.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/store.h"

namespace tv {

struct FileError {
  enum class Kind : std::uint8_t { Io, NotRegistered, ChunkOutOfRange, BadId, RecordBuild, Encrypt, LockPoisoned, Limit, Forbidden, Busy, Ended };
  Kind kind = Kind::Io;
  std::string text;        // Io, BadId, RecordBuild, Encrypt, Limit, Forbidden, Busy, Ended
  std::uint64_t id = 0;    // NotRegistered
  std::uint32_t idx = 0;   // ChunkOutOfRange
  std::uint32_t total = 0; // ChunkOutOfRange
  int os_errno = 0;        // Io of a system call, when known

  static FileError make(Kind k, std::string t = {}, std::uint64_t id = 0, std::uint32_t idx = 0,
                        std::uint32_t total = 0) {
    FileError e;
    e.kind = k;
    e.text = std::move(t);
    e.id = id;
    e.idx = idx;
    e.total = total;
    return e;
  }
  static FileError io(std::string t) { return make(Kind::Io, std::move(t)); }
  static FileError io(std::string t, int err) {
    FileError e = io(std::move(t));
    e.os_errno = err;
    return e;
  }
  static FileError not_registered(std::uint64_t id) { return make(Kind::NotRegistered, {}, id); }
  static FileError chunk_out_of_range(std::uint32_t idx, std::uint32_t total) {
    return make(Kind::ChunkOutOfRange, {}, 0, idx, total);
  }
  static FileError bad_id(std::string_view t) { return make(Kind::BadId, std::string(t)); }
  static FileError record_build(std::string t) { return make(Kind::RecordBuild, std::move(t)); }
  static FileError encrypt(std::string t) { return make(Kind::Encrypt, std::move(t)); }
  static FileError lock_poisoned() { return make(Kind::LockPoisoned); }
  // A bound on what the peer can make this side hold.
  static FileError limit(std::string t) { return make(Kind::Limit, std::move(t)); }
  // A path outside what the page may reach; the text is the whole message.
  static FileError forbidden(std::string t) { return make(Kind::Forbidden, std::move(t)); }
  // The transfer is taken by another call of the same id; the text is the whole message.
  static FileError busy(std::string t) { return make(Kind::Busy, std::move(t)); }
  // The transfer was dropped for `cause`, which another try would meet again.
  static FileError ended(const FileError& cause);
};

std::string to_string(const FileError& e);

template <class T>
using FileResult = std::expected<T, FileError>;

// Optional "+", then ASCII digits, value at most 2^64 - 1; anything else is BadId.
FileResult<std::uint64_t> parse_transfer_id(std::string_view text);

// Both file stores are locked through this; a poisoned store gives LockPoisoned.
template <class T>
FileResult<typename Guarded<T>::Lock> lock_file_store(Guarded<T>& store) {
  auto lock = store.lock();
  if (!lock) return std::unexpected(FileError::lock_poisoned());
  return std::move(*lock);
}

// The path's last component when there is one and it is valid UTF-8 ("/a/b/" gives
// "b"; "..", "/" and "." give none).
std::optional<std::string> last_component_utf8(std::string_view path);

// The platform's description of errno `err` for an operation on `path`.
std::string os_error(std::string_view op, std::string_view path, int err);

}  // namespace tv
