// Peak memory of a peer's resume record in the native process, measured on the real binary:
// each case starts `telvane --ipc-stdio`, registers one outgoing transfer (file_send_begin
// registers it even though its meta record cannot be sealed without a keyed session), then
// streams one file_parse_resume line whose record lists `count` indices, and reads the
// child's peak resident size above an idle host. Refused: the transfer has 1 chunk, or no
// transfer has the record's id. Accepted: a sparse file with as many chunks as the record
// lists. Figures only; nothing here fails.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/shared/src/file_xfer.h"
#include "src/base/base64.h"
#include "src/base/json.h"

extern char** environ;

namespace {

namespace fx = tv::file_xfer;

struct Child {
  pid_t pid = -1;
  int in = -1;
  FILE* out = nullptr;

  explicit Child(const std::vector<std::string>& extra) {
    int to[2], from[2];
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
  ~Child() {
    if (in >= 0) ::close(in);
    if (out) std::fclose(out);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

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
  double peak() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);) {
      if (l.rfind("VmHWM:", 0) == 0) return std::stod(l.substr(6)) * 1024;
    }
    return 0;
  }
};

constexpr double kMiB = 1024.0 * 1024.0;

enum class Kind { TooManyIndices, NoTransfer, Accepted };

void measure(benchmark::State& state, Kind kind) {
  const auto count = static_cast<std::uint32_t>(state.range(0)) << 20;  // Mi indices: 4 MiB of record each
  ::signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/telvane-resume-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string dir = tmpl;
  const std::uint64_t size = kind == Kind::Accepted ? std::uint64_t{count} * fx::kChunkSize : 1;
  const std::string file = dir + "/sent.bin";
  {
    std::ofstream(file).put('x');
  }
  std::error_code ec;
  std::filesystem::resize_file(file, size, ec);  // sparse
  if (ec) {
    state.SkipWithError(("a sparse file of " + std::to_string(size) + " bytes: " + ec.message()).c_str());
    std::filesystem::remove_all(dir, ec);
    return;
  }
  const std::uint64_t id = fx::stable_file_id("sent.bin", size) + (kind == Kind::NoTransfer ? 1 : 0);
  const std::vector<std::string> extra = {"--data-dir=" + dir + "/data", "--grant-folder=" + dir};

  std::vector<std::uint32_t> indices(count);
  for (std::uint32_t k = 0; k < count; ++k) indices[k] = k;
  const std::string record_b64 = tv::base64::encode(fx::build_resume_record(id, indices));
  indices = {};
  const std::string begin_line = R"({"id":1,"cmd":"file_send_begin","payload":{"args":{"sessionId":"none","path":)" +
                                 tv::json::quote(file) + "}}}\n";
  double idle = 0;
  {
    Child c(extra);
    c.write(begin_line);
    c.answer();
    idle = c.peak();
  }
  for (auto _ : state) {
    Child c(extra);
    c.write(begin_line);
    c.answer();
    c.write(R"({"id":2,"cmd":"file_parse_resume","payload":{"args":{"recordB64":")");
    c.write(record_b64);
    c.write("\"}}}\n");
    const std::string answer = c.answer();
    state.counters["record_MiB"] = (13.0 + 4.0 * count) / kMiB;
    state.counters["line_MiB"] = static_cast<double>(record_b64.size()) / kMiB;
    state.counters["answer_MiB"] = static_cast<double>(answer.size()) / kMiB;
    state.counters["peak_MiB"] = (c.peak() - idle) / kMiB;
    state.SetLabel(answer.substr(0, 90));
  }
  std::filesystem::remove_all(dir);
}

void BM_ResumeTooManyIndices(benchmark::State& s) { measure(s, Kind::TooManyIndices); }
BENCHMARK(BM_ResumeTooManyIndices)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResumeOfNoTransfer(benchmark::State& s) { measure(s, Kind::NoTransfer); }
BENCHMARK(BM_ResumeOfNoTransfer)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

// For comparison: the same record read for a transfer that has that many chunks.
void BM_ResumeAccepted(benchmark::State& s) { measure(s, Kind::Accepted); }
BENCHMARK(BM_ResumeAccepted)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
