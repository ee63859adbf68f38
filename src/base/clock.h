#pragma once

#include <chrono>
#include <cstdint>

namespace tv {

// Milliseconds since the UNIX epoch: whole seconds × 1000 plus the sub-second
// nanoseconds ÷ 1,000,000; 0 when the clock reads earlier than the epoch.
inline std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) return 0;
  auto secs = static_cast<std::uint64_t>(ns / 1'000'000'000);
  auto sub = static_cast<std::uint64_t>(ns % 1'000'000'000);
  return secs * 1000 + sub / 1'000'000;
}

inline std::uint64_t now_ms() { return ms_since_epoch(std::chrono::system_clock::now()); }

}  // namespace tv
