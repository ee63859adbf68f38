#include "log.h"

#include <unistd.h>

#include <mutex>

namespace tv::log {

namespace {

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
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

void emit(Stream stream, std::string_view line) {
  std::lock_guard g(mu());
  if (sink()) {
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

}  // namespace tv::log
