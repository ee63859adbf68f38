// Peak memory of calls that the JSON reader refuses, measured on the real binary: each
// case starts `telvane --ipc-stdio`, streams one request line to it, waits for the answer
// and reads the child's peak resident size. The goal: peak above an idle host at most
// twice the line's size plus 16 MiB. Figures only; nothing here fails.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "src/json.h"

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;
  FILE* out = nullptr;

  Child() {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(TELVANE_BINARY), const_cast<char*>("--ipc-stdio"), nullptr};
    if (posix_spawn(&pid, TELVANE_BINARY, &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = ::fdopen(from[0], "r");
  }
  ~Child() {
    if (in >= 0) ::close(in);
    if (out) std::fclose(out);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }

  bool write(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(in, s.data(), s.size());
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::string answer() {
    std::string line;
    for (int c; (c = std::fgetc(out)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }
  // Peak resident size so far, in bytes.
  double peak() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);) {
      if (l.rfind("VmHWM:", 0) == 0) return std::stod(l.substr(6)) * 1024;
    }
    return 0;
  }
};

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
