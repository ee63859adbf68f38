// A rate limit for lines that outside input can repeat at will (every refused frame of a
// flooding peer): at most `burst` lines per window; the lines left out are counted, and
// the count is written, as its own line, before the next line that is let through, or by
// `settle` once their window has ended, or by `flush` (and the destructor) at once: the
// count of the last burst is written even when no line follows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "src/base/log.h"

namespace tv::log {

class Limited {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `summary` starts the count line, e.g. "[E2E] decrypt suppressed" (" count=N" follows).
  Limited(std::string summary, std::size_t burst, std::chrono::milliseconds window, Clock clock = {});

  Limited(const Limited&) = delete;
  Limited& operator=(const Limited&) = delete;
  ~Limited();

  void write(Stream stream, std::string_view line);

  // Writes the count of the lines left out once the window they were left out in has ended.
  // Cheap enough to call on every event that is not limited (a frame that opened).
  void settle();

  // Writes the count of the lines left out, if any, now.
  void flush();

  // Tests: time comes from `clock` from now on.
  void set_clock(Clock clock);

 private:
  std::mutex mu_;
  std::string summary_;
  std::size_t burst_;
  std::chrono::milliseconds window_;
  Clock clock_;
  Stream left_out_stream_ = Stream::Err;  // where the lines left out would have gone
  std::chrono::steady_clock::time_point window_start_{};
  bool started_ = false;
  std::size_t written_ = 0;      // lines of the current window
  std::uint64_t left_out_ = 0;   // since the last line written

  std::chrono::steady_clock::time_point now() const;
  void write_count(Stream stream, std::uint64_t n) const;
  // The count to write now (0 for none), taken under the lock; `window_over` only once it ended.
  std::uint64_t take_left_out(bool window_over, Stream& stream);
};

}  // namespace tv::log
