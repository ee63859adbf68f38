// Peak memory of calls that the JSON reader refuses, measured on the real binary: each
// case starts `telvane --ipc-stdio`, streams one request line to it, waits for the answer
// and reads the child's peak resident size. The goal: peak above an idle host at most
// twice the line's size plus 16 MiB. Figures only; nothing here fails.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdio>
#include <string>

#include "bench/native/stdio_child.h"
#include "src/base/json.h"

namespace {

using Child = tv::bench::StdioChild;

constexpr double kMiB = 1024.0 * 1024.0;

double idle_peak() {
  static double peak = [] {
    Child c;
    c.write(R"({"id":0,"cmd":"greet","payload":{"name":"x"}})" "\n");
    c.answer();
    return c.peak();
  }();
  return peak;
}

// One line: head, `item` repeated (comma-separated) up to `bytes`, tail.
void measure(benchmark::State& state, std::string_view head, std::string_view item, std::string_view tail) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  ::signal(SIGPIPE, SIG_IGN);  // a child that ended early is reported, not fatal
  const double idle = idle_peak();
  for (auto _ : state) {
    Child c;
    std::string chunk;
    std::size_t sent = 0;
    c.write(head);
    sent += head.size();
    while (sent < bytes) {
      chunk.clear();
      while (chunk.size() < (1u << 20)) {
        chunk += item;
        chunk += ',';
      }
      c.write(chunk);
      sent += chunk.size();
    }
    c.write(item);
    c.write(tail);
    c.write("\n");
    sent += item.size() + tail.size() + 1;
    std::string answer = c.answer();
    const double peak = c.peak() - idle;
    const double limit = 2.0 * static_cast<double>(sent) + 16 * kMiB;
    state.counters["line_MiB"] = static_cast<double>(sent) / kMiB;
    state.counters["peak_MiB"] = peak / kMiB;
    state.counters["goal_MiB"] = limit / kMiB;
    state.counters["peak_per_line"] = peak / static_cast<double>(sent);
    state.counters["within_goal"] = peak <= limit ? 1 : 0;
    state.counters["answered_err"] = answer.find("\"err\":") != std::string::npos ? 1 : 0;
    state.SetLabel(answer.substr(0, 90));
  }
}

void BM_RefusedNulls(benchmark::State& s) { measure(s, R"({"id":1,"cmd":"greet","payload":{"name":[)", "null", "]}}"); }
BENCHMARK(BM_RefusedNulls)->Arg(10)->Arg(100)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RefusedRecords(benchmark::State& s) {
  measure(s, R"({"id":1,"cmd":"e2e_kex_generate","payload":{"args":[)", R"({"roomId":"r","x":1})", "]}}");
}
BENCHMARK(BM_RefusedRecords)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// A peer's input event reaches the reader a second time, as the text of eventJson.
void BM_RefusedControlledInputEvent(benchmark::State& s) {
  measure(s, R"({"id":1,"cmd":"controlled_handle_inpt","payload":{"eventJson":"{\"MouseMove\":[)", R"({\"x\":1})",
          R"(]}"}})");
}
BENCHMARK(BM_RefusedControlledInputEvent)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RefusedSealedInputEvent(benchmark::State& s) {
  measure(s, R"({"id":1,"cmd":"e2e_encrypt_input","payload":{"args":{"sessionId":"s","eventJson":"{\"k\":[)", "null",
          R"(]}"}}})");
}
BENCHMARK(BM_RefusedSealedInputEvent)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
