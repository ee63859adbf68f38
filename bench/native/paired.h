// Times our code and a library baseline on the same input in alternating rounds of one
// run, so both see the same machine load. Counters per operation: ours_us, lib_us, and
// speedup = lib_us / ours_us.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

namespace tv::bench {

// Each iteration calls prepare() untimed, then ours(i) and lib(i) for i in [0, reps).
template <class Prepare, class Ours, class Lib>
void run_paired(benchmark::State& state, std::size_t reps, Prepare&& prepare, Ours&& ours, Lib&& lib) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_time{}, lib_time{};
  for (auto _ : state) {
    prepare();
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < reps; ++i) ours(i);
    const auto t1 = Clock::now();
    for (std::size_t i = 0; i < reps; ++i) lib(i);
    const auto t2 = Clock::now();
    ours_time += t1 - t0;
    lib_time += t2 - t1;
  }
  const double ops = static_cast<double>(state.iterations()) * static_cast<double>(reps);
  const double ours_us = std::chrono::duration<double, std::micro>(ours_time).count() / ops;
  const double lib_us = std::chrono::duration<double, std::micro>(lib_time).count() / ops;
  state.counters["ours_us"] = ours_us;
  state.counters["lib_us"] = lib_us;
  state.counters["speedup"] = lib_us / ours_us;
}

// Repetitions per round so that a round covers about 256 KiB of input.
inline std::size_t reps_for(std::size_t bytes) { return bytes >= (256u << 10) ? 1 : (256u << 10) / (bytes + 1); }

}  // namespace tv::bench
