/*
 * Passes each line to one process-wide sink, or to standard output or error when no sink is set,
 * and escapes outside text for use inside a line. Both entry points meet in emit, which holds one
 * mutex until the line is delivered, so lines from different threads do not mix. The escaping
 * takes no lock and shares no state.
 */
#include "log.h"

#include <unistd.h>

#include <mutex>

#include "utf8.h"

namespace tv::log {

namespace {

// A function-local static is built on first use, so a line logged while other static objects are
// still being constructed works too.
std::mutex& mu() {
  static std::mutex m;
  return m;
}

Sink& sink() {
  static Sink s;
  return s;
}

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // write may accept only part of the buffer; the remainder is offered again.
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

void emit(Stream stream, std::string_view line) {
  std::lock_guard g(mu());
  if (sink()) {
    // The sink runs with the mutex held, and std::mutex is not recursive: a sink that logs or
    // replaces the sink would deadlock.
    sink()(stream, line);
    return;
  }
  std::string buf(line);
  buf += '\n';
  write_all(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, buf);
}

}  // namespace

void out(std::string_view line) { emit(Stream::Out, line); }
void err(std::string_view line) { emit(Stream::Err, line); }

void set_sink(Sink s) {
  std::lock_guard g(mu());
  sink() = std::move(s);
}

void reset_sink() { set_sink(nullptr); }

std::string text(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const auto end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      // Escaping the backslash itself keeps the output unambiguous: a literal \x0a in the input
      // becomes \x5cx0a, unlike a real newline.
      if (c < 0x20 || c == 0x7F || c == '\\') escape(c);
      else out += static_cast<char>(c);
      ++p;
      continue;
    }
    const std::size_t n = utf8::sequence(p, end);
    // C1 controls (U+0080 to U+009F) and the line and paragraph separators.
    const bool c1 = n == 2 && c == 0xC2 && p[1] < 0xA0;
    const bool separator = n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
    if (n == 0 || c1 || separator) {
      // With no valid sequence only one byte is escaped, and decoding resumes at the next byte.
      // U+0085, the bytes C2 85, becomes \xc2\x85.
      const std::size_t run = n == 0 ? 1 : n;
      for (std::size_t k = 0; k < run; ++k) escape(p[k]);
      p += run;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), n);
    p += n;
  }
  return out;
}

}  // namespace tv::log
