// The real binary as a child in its stdio host, for benchmarks that measure it from outside:
// one request line in, one answer line out, and the child's peak resident size.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tv::bench {

struct StdioChild {
  pid_t pid = -1;
  int in = -1;
  FILE* out = nullptr;

  explicit StdioChild(const std::vector<std::string>& extra = {}) {
    int to[2], from[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, while the dup2 copies on 0 and
    // 1 lose the flag and stay open. If the child held its own copy of to[1], closing `in` would
    // never give it end of input.
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {TELVANE_BINARY, "--ipc-stdio"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, TELVANE_BINARY, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = ::fdopen(from[0], "r");
  }
  ~StdioChild() {
    // Closing the child's stdin comes before the wait: waitpid blocks until the child exits, and
    // end of input is its cue to stop.
    if (in >= 0) ::close(in);
    if (out) std::fclose(out);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  StdioChild(const StdioChild&) = delete;
  StdioChild& operator=(const StdioChild&) = delete;

  bool write(std::string_view s) {
    while (!s.empty()) {
      // A pipe may take only part of a long text, so the loop goes on from where the last write
      // stopped.
      ssize_t n = ::write(in, s.data(), s.size());
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::string answer() {
    std::string line;
    // End of file also ends the loop, so a child that exits early yields an empty or cut-off line.
    for (int c; (c = std::fgetc(out)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }
  // Peak resident size so far, in bytes.
  double peak() const {
    // Read this while the child still runs; an exited process has no VmHWM line, and the result is
    // then 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);) {
      // The kernel reports kB: "VmHWM: 20480 kB" becomes 20480 * 1024 = 20971520 bytes.
      if (l.rfind("VmHWM:", 0) == 0) return std::stod(l.substr(6)) * 1024;
    }
    return 0;
  }
};

}  // namespace tv::bench
