#include "file_error.h"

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
  }
  return "file error";
}

FileResult<std::uint64_t> parse_transfer_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(FileError::bad_id(text));
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(FileError::bad_id(text));
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::unexpected(FileError::bad_id(text));
    v = v * 10 + d;
  }
  return v;
}

namespace {

// Length of the valid UTF-8 sequence at s, or 0; `maximal` gets the length of the
// longest prefix that could still have begun a valid sequence (at least 1).
std::size_t utf8_seq(const unsigned char* s, const unsigned char* end, std::size_t& maximal) {
  unsigned char c = s[0];
  maximal = 1;
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (s + k >= end) return 0;
    unsigned char b = s[k];
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    maximal = k + 1;
  }
  return n;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    std::size_t maximal;
    std::size_t n = utf8_seq(p, end, maximal);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    std::size_t maximal;
    std::size_t n = utf8_seq(p, end, maximal);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      p += maximal;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

std::optional<std::string> last_component_utf8(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t pos = 0;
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
  if (!any || last == ".." || !is_utf8(last)) return std::nullopt;
  return std::string(last);
}

std::string os_error(std::string_view op, std::string_view path, int err) {
  return std::string(op) + " " + lossy_utf8(path) + ": " + std::strerror(err) + " (os error " + std::to_string(err) +
         ")";
}

}  // namespace tv
