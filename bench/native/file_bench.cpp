// File transfer against the bare file operations, measured in the same run:
// file_send_chunk over a 256 MiB file against reading it in 32 KiB pieces,
// file_receive_chunk (data as a JSON array of bytes, and as base64) against writing
// the same bytes, and the peak memory of a 1 GiB transfer through both halves.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/shared/src/crypto/kex.h"
#include "apps/shared/src/crypto/wire.h"
#include "apps/shared/src/file_xfer.h"
#include "src/base64.h"
#include "src/dispatch.h"
#include "src/e2e.h"
#include "src/json.h"
#include "src/lib.h"
#include "src/log.h"

namespace tv {
namespace {

// Sets the cost of the file transfer commands against plain reads and writes of the same amount of
// data. The bare benchmarks store their rates in two globals, and the send, seal and receive
// benchmarks divide their own rates by these, so the bare ones have to run first. Each command
// benchmark builds its own Rig, a dispatcher with one keyed session, and goes through begin, chunk
// and, when receiving, done calls. The last benchmark joins both halves and records peak memory
// instead of a ratio.
constexpr std::size_t kChunk = 32768;
constexpr std::size_t kFileBytes = 256u << 20;
// 268435456 / 32768 = 8192 chunks, with no remainder.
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

// Pseudo-random but repeatable: the same seed gives the same 32 KiB.
std::vector<std::uint8_t> chunk_bytes(std::uint32_t seed = 12345) {
  std::vector<std::uint8_t> b(kChunk);
  std::uint32_t x = seed;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

// A file of `bytes` bytes, written piece by piece.
std::string make_file(const std::string& name, std::size_t bytes) {
  std::string path = bench_dir() + "/" + name;
  // An existing file is reused whatever its size, so each name must stand for one size: send.bin
  // for 256 MiB, gib.bin for 1 GiB.
  if (std::filesystem::exists(path)) return path;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (std::size_t done = 0; done < bytes; done += kChunk) {
    // The piece number is the seed, so the pieces differ from one another. Whole pieces are
    // written, so a size that is no multiple of kChunk would be rounded up.
    auto piece = chunk_bytes(static_cast<std::uint32_t>(done / kChunk));
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) std::abort();
  }
  ::close(fd);
  return path;
}

std::string byte_array(std::span<const std::uint8_t> data) {
  std::string arr = "[";
  for (std::size_t k = 0; k < data.size(); ++k) {
    // The comma goes before every element but the first: the bytes 7 and 255 become [7,255], and
    // empty data becomes [].
    if (k) arr += ',';
    arr += std::to_string(data[k]);
  }
  return arr + "]";
}

// Dispatcher over fresh stores with one keyed session; diagnostics dropped.
struct Rig {
  Stores stores;
  Env env = stores.env();
  Dispatcher d{env, all_commands(), nullptr};
  crypto::SecretKey peer_key;
  std::string session;

  Rig() {
    // Log output would otherwise add its own cost to the timed calls. The destructor puts the
    // normal sink back.
    log::set_sink([](log::Stream, std::string_view) {});
    stores.paths->set_app_folders({bench_dir(), "", ""});
    auto gen = json::parse(call("e2e_kex_generate", R"({"args":{"roomId":"bench"}})").json);
    session = std::string(gen->root().find("sessionId")->str);
    std::string local_hex(gen->root().find("localPubkeyHex")->str);
    auto peer = kex::LocalKeyPair::generate();
    crypto::Bytes32 local{};
    for (std::size_t i = 0; i < 32; ++i) local[i] = static_cast<std::uint8_t>(std::stoi(local_hex.substr(2 * i, 2), nullptr, 16));
    // The public key is written out before the next line moves the pair into derive_session_key.
    // The peer then holds its own session key, which BM_Transfer1GiB needs to open the frames.
    std::string peer_hex = crypto::hex_lower(peer->public_key());
    peer_key = std::move(*std::move(*peer).derive_session_key(local, "bench"));
    call("e2e_kex_derive", R"({"args":{"sessionId":")" + session + R"(","peerPubkeyHex":")" + peer_hex + "\"}}");
  }
  ~Rig() { log::reset_sink(); }

  // Parses the text, dispatches it and hands back the reply. A failure prints the command's name
  // and its error, then aborts, so callers can use the reply without checking it.
  Reply call(std::string_view name, std::string text) {
    Reply r = d.call(name, Payload::from_json(json::parse(std::move(text))));
    if (!r.ok) {
      std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(), r.json.c_str());
      std::abort();
    }
    return r;
  }
  // Opens a transfer and returns the id from the reply, which chunk_call needs. The path goes into
  // the JSON unescaped, so it must not contain quotes or backslashes.
  std::string begin_send(const std::string& path) {
    auto r = json::parse(call("file_send_begin", R"({"args":{"sessionId":")" + session + R"(","path":")" + path + "\"}}").json);
    return std::string(r->root().find("id")->str);
  }
  std::string chunk_call(const std::string& id, std::uint32_t idx) {
    return R"({"args":{"sessionId":")" + session + R"(","id":")" + id + R"(","idx":)" + std::to_string(idx) + "}}";
  }
  // total has to match the number of chunks sent before done_receive. Both folders lie under the
  // benchmark directory.
  void begin_receive(const std::string& id, std::uint32_t total) {
    call("file_receive_begin", R"({"args":{"id":")" + id + R"(","name":"bench.bin","totalChunks":)" +
                                   std::to_string(total) + R"(,"tempDir":")" + bench_dir() + R"(/temp","inboxDir":")" +
                                   bench_dir() + R"(/inbox"}})");
  }
  void done_receive(const std::string& id) { call("file_receive_done", R"({"args":{"id":")" + id + "\"}}"); }
};

// Stays 0 until BM_BareRead has run, and then serves as the divisor for x_bare_read.
double g_bare_read = 0;   // bytes per second
double g_bare_write = 0;

// bytes is the amount handled in one iteration, not in the whole run.
double rate(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  return 0;
}

void BM_BareRead(benchmark::State& state) {
  std::string path = make_file("send.bin", kFileBytes);
  std::vector<std::uint8_t> buf(kChunk);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Opened anew in each iteration, so every pass starts at offset 0 and reads the whole file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(fd, buf.data(), buf.size()) > 0) benchmark::DoNotOptimize(buf.data());
    ::close(fd);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g_bare_read = static_cast<double>(state.iterations() * kFileBytes) / secs;
  rate(state, kFileBytes);
}

void BM_SendChunk(benchmark::State& state) {
  std::string path = make_file("send.bin", kFileBytes);
  Rig rig;
  std::string id = rig.begin_send(path);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::uint32_t k = 0; k < kChunks; ++k) benchmark::DoNotOptimize(rig.call("file_send_chunk", rig.chunk_call(id, k)));
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Relative speed, not relative time: 0.5 means the command moves bytes at half the rate of the
  // bare read.
  state.counters["x_bare_read"] = static_cast<double>(state.iterations() * kFileBytes) / secs / g_bare_read;
  rate(state, kFileBytes);
}

// The floor under file_send_chunk: sealing a chunk record (and its base64) alone.
void BM_SealRecord(benchmark::State& state) {
  Rig rig;
  auto record = file_xfer::build_chunk_record(1, 0, chunk_bytes());
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::uint32_t k = 0; k < kChunks; ++k) {
      // Calls the sealing function directly, without JSON or the dispatcher. The same record is
      // sealed 8192 times, so no file is read either.
      auto frame = encrypt_file_record(rig.stores.sessions.operator*(), rig.session, record);
      if (!frame) std::abort();
      benchmark::DoNotOptimize(frame->data());
    }
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["x_bare_read"] = static_cast<double>(state.iterations() * kFileBytes) / secs / g_bare_read;
  rate(state, kFileBytes);
}

void BM_BareWrite(benchmark::State& state) {
  auto data = chunk_bytes();
  std::string path = bench_dir() + "/bare.out";
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Truncating makes each pass write the file from empty instead of letting it grow.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::uint32_t k = 0; k < kChunks; ++k) {
      if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
    }
    ::close(fd);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g_bare_write = static_cast<double>(state.iterations() * kFileBytes) / secs;
  std::filesystem::remove(path);
  rate(state, kFileBytes);
}

// state.range(0): 0 sends the bytes as a JSON array, 1 as base64 (what the page sends).
void BM_ReceiveChunk(benchmark::State& state) {
  Rig rig;
  const bool b64 = state.range(0) == 1;
  // The index comes last in the request, so the long data part is built once and each chunk only
  // needs its number and two braces added. Base64 turns 32768 bytes into 43692 characters; the
  // array takes one to three digits per byte plus commas.
  const std::string head = b64 ? R"({"args":{"id":"77","dataB64":")" + base64::encode(chunk_bytes()) + R"(","idx":)"
                               : R"({"args":{"id":"77","data":)" + byte_array(chunk_bytes()) + R"(,"idx":)";
  state.counters["json_bytes_per_chunk"] = static_cast<double>(head.size());
  double secs = 0;
  for (auto _ : state) {
    rig.begin_receive("77", kChunks);
    for (std::uint32_t k = 0; k < kChunks; ++k) {
      // Building the text is kept out of both clocks: the library's is paused and t0 is taken only
      // afterwards.
      state.PauseTiming();
      std::string text = head + std::to_string(k) + "}}";  // what the host hands over
      state.ResumeTiming();
      auto t0 = std::chrono::steady_clock::now();
      rig.call("file_receive_chunk", std::move(text));
      // Sums the chunk calls alone. The begin and done calls count in the library's time but not
      // in x_bare_write.
      secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    rig.done_receive("77");
  }
  state.counters["x_bare_write"] = static_cast<double>(state.iterations() * kFileBytes) / secs / g_bare_write;
  rate(state, kFileBytes);
}

// Peak resident memory in KiB since the last reset.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // VmHWM is the process's highest resident size. stol skips the blanks after the label and
    // stops at the unit; -1 is returned if the line is absent.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
// On Linux, writing 5 here resets the peak to the current resident size. The temporary stream is
// flushed and closed before the function returns.
bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// A whole 1 GiB transfer in order: each chunk sealed, opened with the peer key and received.
void BM_Transfer1GiB(benchmark::State& state) {
  constexpr std::size_t kBytes = 1u << 30;
  std::string path = make_file("gib.bin", kBytes);
  Rig rig;
  long before = 0, peak = 0;
  for (auto _ : state) {
    std::string id = rig.begin_send(path);
    rig.begin_receive(id, kBytes / kChunk);
    // Reset after both begin calls, so the peak covers the chunk loop and done_receive but not the
    // setup.
    reset_peak();
    before = peak_kib();
    // Declared outside the loop so that its memory can be reused for all 32768 chunks.
    std::vector<std::uint8_t> frame;
    for (std::uint32_t k = 0; k < kBytes / kChunk; ++k) {
      Reply r = rig.call("file_send_chunk", rig.chunk_call(id, k));
      std::string_view b64(r.json);
      // The reply is a JSON string, so dropping its first and last character, the quotes, leaves
      // the base64 text.
      if (!base64::decode(b64.substr(1, b64.size() - 2), frame, nullptr)) std::abort();
      auto opened = wire::parse_tagged(rig.peer_key.bytes(), frame);
      if (!opened) std::abort();
      // The opened record starts with a header, and only the bytes after it are file data for the
      // receiving half.
      auto data = std::span(opened->plaintext).subspan(file_xfer::kChunkHeaderSize);
      rig.call("file_receive_chunk", R"({"args":{"id":")" + id + R"(","idx":)" + std::to_string(k) + R"(,"dataB64":")" +
                                         base64::encode(data) + "\"}}");
    }
    rig.done_receive(id);
    peak = peak_kib();
    // Removes the received 1 GiB file, so that it does not take up disk space after the iteration.
    std::filesystem::remove(bench_dir() + "/inbox/bench.bin");
  }
  state.counters["rss_before_kib"] = static_cast<double>(before);
  state.counters["rss_peak_kib"] = static_cast<double>(peak);
  rate(state, kBytes);
}

// Benchmarks run in the order they are registered: BM_BareRead has to precede the two that report
// x_bare_read, and BM_BareWrite has to precede BM_ReceiveChunk. The iteration counts are fixed
// because one iteration already moves 256 MiB or more.
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SendChunk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SealRecord)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareWrite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReceiveChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Transfer1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tv
