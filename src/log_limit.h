// A rate limit for lines that outside input can repeat at will (every refused frame of a
// flooding peer): at most `burst` lines per window; the lines left out are counted, and
// the count is written, as its own line, before the next line that is let through.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "log.h"

namespace tv::log {

class Limited {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `summary` starts the count line, e.g. "[E2E] decrypt suppressed" (" count=N" follows).
  Limited(std::string summary, std::size_t burst, std::chrono::milliseconds window, Clock clock = {});

  void write(Stream stream, std::string_view line);

  // Tests: time comes from `clock` from now on.
  void set_clock(Clock clock);

 private:
  std::mutex mu_;
  std::string summary_;
  std::size_t burst_;
  std::chrono::milliseconds window_;
  Clock clock_;
  std::chrono::steady_clock::time_point window_start_{};
  bool started_ = false;
  std::size_t written_ = 0;      // lines of the current window
  std::uint64_t left_out_ = 0;   // since the last line written
};

}  // namespace tv::log
