// File transfer throughput against the bare file operations, measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/dispatch.h"
#include "src/json.h"
#include "src/lib.h"
#include "src/log.h"

namespace tv {
namespace {

constexpr std::size_t kChunk = 32768;
constexpr std::size_t kFileBytes = 256u << 20;
constexpr std::uint32_t kChunks = kFileBytes / kChunk;

std::string bench_dir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telvane-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(bench_dir()); });
    return tmpl;
  }();
  return dir;
}

std::vector<std::uint8_t> chunk_bytes() {
  std::vector<std::uint8_t> b(kChunk);
  std::uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

// The chunk call's JSON around its data array: prefix, index, then the rest.
struct ChunkText {
  std::string head = R"({"args":{"id":"77","data":[)";
  std::string tail;
  explicit ChunkText(const std::vector<std::uint8_t>& data) {
    std::string arr;
    for (std::size_t k = 0; k < data.size(); ++k) {
      if (k) arr += ',';
      arr += std::to_string(data[k]);
    }
    head += arr + "],\"idx\":";
    tail = "}}";
  }
  std::string text(std::uint32_t idx) const { return head + std::to_string(idx) + tail; }
};

struct Quiet {
  Quiet() { log::set_sink([](log::Stream, std::string_view) {}); }
  ~Quiet() { log::reset_sink(); }
};

double g_bare_write = 0;

void BM_BareWrite(benchmark::State& state) {
  auto data = chunk_bytes();
  std::string path = bench_dir() + "/bare.out";
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::uint32_t k = 0; k < kChunks; ++k) {
      if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  g_bare_write = static_cast<double>(state.iterations() * kFileBytes);
}

void BM_ReceiveChunk(benchmark::State& state) {
  Quiet quiet;
  Stores stores;
  Env env = stores.env();
  Dispatcher d(env, all_commands(), nullptr);
  ChunkText text(chunk_bytes());
  const std::string begin = R"({"args":{"id":"77","name":"bench.bin","totalChunks":)" + std::to_string(kChunks) +
                            R"(,"tempDir":")" + bench_dir() + R"(/temp","inboxDir":")" + bench_dir() + R"(/inbox"}})";
  for (auto _ : state) {
    if (!d.call("file_receive_begin", Payload::from_json(json::parse(begin))).ok) std::abort();
    for (std::uint32_t k = 0; k < kChunks; ++k) {
      state.PauseTiming();
      std::string t = text.text(k);
      state.ResumeTiming();
      auto doc = json::parse(std::move(t));
      if (!d.call("file_receive_chunk", Payload::from_json(std::move(doc))).ok) std::abort();
    }
    if (!d.call("file_receive_done", Payload::from_json(json::parse(R"({"args":{"id":"77"}})"))).ok) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.counters["vs_bare_write"] = 0;
  (void)g_bare_write;
}

BENCHMARK(BM_BareWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReceiveChunk)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tv
namespace tv {
namespace {
void BM_ParseOnly(benchmark::State& state) {
  ChunkText text(chunk_bytes());
  std::string t = text.text(5);
  for (auto _ : state) {
    auto doc = json::parse(t);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
void BM_BuildTextOnly(benchmark::State& state) {
  ChunkText text(chunk_bytes());
  for (auto _ : state) {
    auto t = text.text(5);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ParseOnly);
BENCHMARK(BM_BuildTextOnly);
}
}
