/*
 * Turns file errors into message text and holds the small parsers for transfer ids and path names.
 */
#include "src/base/utf8.h"
#include "src/file_error.h"

#include <cstring>
#include <optional>
#include <vector>

namespace tv {

std::string to_string(const FileError& e) {
  using K = FileError::Kind;
  switch (e.kind) {
    case K::Io: return "io: " + e.text;
    case K::NotRegistered: return "file not registered: " + std::to_string(e.id);
    case K::ChunkOutOfRange:
      return "chunk idx " + std::to_string(e.idx) + " out of range (total " + std::to_string(e.total) + ")";
    case K::BadId: return "bad id: " + e.text;
    case K::RecordBuild: return "record build: " + e.text;
    case K::Encrypt: return "encrypt: " + e.text;
    case K::LockPoisoned: return "internal lock poisoned";
    case K::Limit: return "limit: " + e.text;
    case K::Forbidden:
    case K::Busy: return e.text;
    case K::Ended: return "transfer ended: " + e.text;
  }
  return "file error";
}

// Folds the cause's whole message into the new text, so an Io error "x" reads "transfer ended: io:
// x". The errno is carried over for callers that test it.
FileError FileError::ended(const FileError& cause) {
  FileError e = make(Kind::Ended, to_string(cause));
  e.os_errno = cause.os_errno;
  return e;
}

FileResult<std::uint64_t> parse_transfer_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(FileError::bad_id(text));
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(FileError::bad_id(text));
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the product could wrap. With v at 1844674407370955161 a
    // final 5 still fits and gives 2^64 - 1; a final 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::unexpected(FileError::bad_id(text));
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::string> last_component_utf8(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t pos = 0;
  // Empty parts and "." are passed over, so "/a/./b//" gives "b". A ".." counts only when it comes
  // last: "a/../b" also gives "b".
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    pos = slash + 1;
  }
  if (!any || last == ".." || !utf8::valid(last)) return std::nullopt;
  return std::string(last);
}

// The error number comes in as an argument because later calls may change errno. A result looks
// like "stat /x: No such file or directory (os error 2)".
std::string os_error(std::string_view op, std::string_view path, int err) {
  return std::string(op) + " " + utf8::lossy(path) + ": " + std::strerror(err) + " (os error " + std::to_string(err) +
         ")";
}

}  // namespace tv
