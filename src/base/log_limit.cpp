/*
 * Lets a burst of lines through per time window and counts the rest. A line admitted by `write`
 * carries the pending count out with it, while `settle` and `flush` fetch it through
 * `take_left_out` when no line comes. Counters change under `mu_`, but output is written after its
 * release, so slow output does not block other callers' counting.
 */
#include "src/base/log_limit.h"

namespace tv::log {

Limited::Limited(std::string summary, std::size_t burst, std::chrono::milliseconds window, Clock clock)
    : summary_(std::move(summary)), burst_(burst), window_(window), clock_(std::move(clock)) {}

Limited::~Limited() { flush(); }

void Limited::set_clock(Clock clock) {
  std::lock_guard g(mu_);
  clock_ = std::move(clock);
  // Times from the new clock may not compare with `window_start_`, so the next `write` opens a
  // fresh window; a pending count is kept.
  started_ = false;
}

std::chrono::steady_clock::time_point Limited::now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

void Limited::write_count(Stream stream, std::uint64_t n) const {
  std::string count = summary_ + " count=" + std::to_string(n);
  stream == Stream::Err ? err(count) : out(count);
}

void Limited::write(Stream stream, std::string_view line) {
  std::uint64_t left_out = 0;
  Stream count_stream = stream;
  {
    std::lock_guard g(mu_);
    const auto t = now();
    // A time before the window's start also opens a new window, or a clock set back could hold
    // lines out far longer than `window_`.
    if (!started_ || t - window_start_ >= window_ || t < window_start_) {
      started_ = true;
      window_start_ = t;
      written_ = 0;
    }
    if (written_ >= burst_) {
      ++left_out_;
      left_out_stream_ = stream;
      return;
    }
    ++written_;
    // Read and zeroed under one lock, so no two callers report the same lines. With a burst of 2,
    // five lines in one window write two, and the next window's first line is preceded by count=3.
    left_out = left_out_;
    count_stream = left_out_stream_;
    left_out_ = 0;
  }
  if (left_out) write_count(count_stream, left_out);
  stream == Stream::Err ? err(line) : out(line);
}

std::uint64_t Limited::take_left_out(bool window_over, Stream& stream) {
  std::lock_guard g(mu_);
  if (left_out_ == 0) return 0;
  if (window_over) {
    const auto t = now();
    if (t >= window_start_ && t - window_start_ < window_) return 0;
  }
  const std::uint64_t n = left_out_;
  left_out_ = 0;
  stream = left_out_stream_;
  return n;
}

void Limited::settle() {
  Stream stream = Stream::Err;
  if (const auto n = take_left_out(true, stream)) write_count(stream, n);
}

void Limited::flush() {
  Stream stream = Stream::Err;
  if (const auto n = take_left_out(false, stream)) write_count(stream, n);
}

}  // namespace tv::log
