/*
 * Turns raw byte counts and a session age into the rounded figures of a bandwidth report.
 */
#include <cmath>
#include <limits>

#include "src/e2e_records.h"

namespace tv {

namespace {

// One decimal, halves away from zero.
double tenths(double x) { return std::round(x * 10) / 10; }

}  // namespace

BandwidthStats bandwidth_stats(std::uint64_t sent, std::uint64_t received, double elapsed) {
  BandwidthStats b;
  b.sentBytes = sent;
  b.receivedBytes = received;
  // Caps at the maximum instead of wrapping; comparing by subtraction cannot overflow.
  b.totalBytes = sent > std::numeric_limits<std::uint64_t>::max() - received ? std::numeric_limits<std::uint64_t>::max()
                                                                              : sent + received;
  const double mib = 1.0 / (1024.0 * 1024.0);
  const double total_mb = static_cast<double>(b.totalBytes) * mib;
  b.sentMb = tenths(static_cast<double>(sent) * mib);
  b.receivedMb = tenths(static_cast<double>(received) * mib);
  b.totalMb = tenths(total_mb);
  // Under one second the rate is 0, avoiding huge values or division by zero. 3 MiB in 90 s gives
  // 2.0.
  b.mbPerMinute = elapsed >= 1 ? tenths(total_mb / elapsed * 60) : 0;
  b.elapsedSeconds = tenths(elapsed);
  return b;
}

}  // namespace tv
