// Peak memory of a peer's resume record in the native process, measured on the real binary:
// each case starts `telvane --ipc-stdio`, registers one outgoing transfer (file_send_begin
// registers it even though its meta record cannot be sealed without a keyed session), then
// streams one file_parse_resume line whose record lists `count` indices, and reads the
// child's peak resident size above an idle host. Refused: the transfer has 1 chunk, or no
// transfer has the record's id. Accepted: a sparse file with as many chunks as the record
// lists. Figures only; nothing here fails.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/shared/src/file_xfer.h"
#include "bench/native/stdio_child.h"
#include "src/base/base64.h"
#include "src/base/json.h"

namespace {

namespace fx = tv::file_xfer;

using Child = tv::bench::StdioChild;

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
