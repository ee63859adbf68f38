/*
 * Counts lines per window under a mutex of its own and passes the admitted ones on to out or err.
 * With a burst of 2, five lines in one window give two written and three counted; the next
 * window's first line is preceded by "count=3".
 */
#include "log_limit.h"

namespace tv::log {

Limited::Limited(std::string summary, std::size_t burst, std::chrono::milliseconds window, Clock clock)
    : summary_(std::move(summary)), burst_(burst), window_(window), clock_(std::move(clock)) {}

void Limited::set_clock(Clock clock) {
  std::lock_guard g(mu_);
  clock_ = std::move(clock);
  started_ = false;
}

void Limited::write(Stream stream, std::string_view line) {
  std::uint64_t left_out = 0;
  {
    std::lock_guard g(mu_);
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    // A time before the window's start also opens a new window, so a replaced clock that runs
    // backwards cannot leave the limit stuck.
    if (!started_ || now - window_start_ >= window_ || now < window_start_) {
      started_ = true;
      window_start_ = now;
      written_ = 0;
    }
    if (written_ >= burst_) {
      ++left_out_;
      return;
    }
    ++written_;
    // Taking the count and clearing it under the lock means one writer alone reports it.
    left_out = left_out_;
    left_out_ = 0;
  }
  // Writing happens after the lock is released, so a slow sink does not hold up callers whose
  // lines are merely counted.
  if (left_out) {
    std::string count = summary_ + " count=" + std::to_string(left_out);
    stream == Stream::Err ? err(count) : out(count);
  }
  stream == Stream::Err ? err(line) : out(line);
}

}  // namespace tv::log
