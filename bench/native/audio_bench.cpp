// audio_decode_audo through the dispatcher (JSON text in, JSON text out) against bare
// opus_decode on the same 20 ms packets. The ratio benchmark times both in alternating
// rounds of the same run; goal: ratio <= 1.5.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "src/base/base64.h"
#include "src/base/json.h"
#include "src/dispatch.h"
#include "src/lib.h"

namespace {

// One second of a tone with some noise, as 50 packets of 20 ms at 32 kbit/s.
std::vector<std::vector<std::uint8_t>> make_packets() {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  std::vector<std::vector<std::uint8_t>> packets;
  std::uint32_t noise = 1;
  std::uint64_t t = 0;
  for (int p = 0; p < 50; ++p) {
    std::vector<opus_int16> pcm(960);
    for (auto& s : pcm) {
      noise = noise * 1664525 + 1013904223;
      double v = 9000 * std::sin(2 * M_PI * 440 * static_cast<double>(t) / 48000) +
                 3000 * std::sin(2 * M_PI * 1375 * static_cast<double>(t) / 48000) + static_cast<double>(noise >> 22);
      ++t;
      s = static_cast<opus_int16>(v);
    }
    std::vector<std::uint8_t> out(1500);
    int n = opus_encode(enc, pcm.data(), 960, out.data(), static_cast<opus_int32>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    packets.push_back(std::move(out));
  }
  opus_encoder_destroy(enc);
  return packets;
}

struct Fixture {
  std::vector<std::vector<std::uint8_t>> packets = make_packets();
  std::vector<std::string> requests;  // the JSON text the page sends, one per packet
  Fixture() {
    for (const auto& p : packets) requests.push_back(R"({"args":{"packetB64":")" + tv::base64::encode(p) + "\"}}");
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

class DispatchPath {
 public:
  DispatchPath() : env_(stores_.env()), d_(env_, tv::all_commands(), nullptr) {}
  // Parses the request, dispatches and answers the reply's JSON text.
  std::string run(const std::string& request) {
    auto payload = tv::Payload::from_json(tv::json::parse(request));
    tv::Reply r = d_.call("audio_decode_audo", std::move(payload));
    if (!r.ok) throw std::runtime_error(r.json);
    return std::move(r.json);
  }

 private:
  tv::Stores stores_;
  tv::Env env_;
  tv::Dispatcher d_;
};

class BarePath {
 public:
  BarePath() {
    int error = 0;
    dec_ = opus_decoder_create(48000, 1, &error);
  }
  ~BarePath() { opus_decoder_destroy(dec_); }
  int run(const std::vector<std::uint8_t>& packet) {
    return opus_decode(dec_, packet.data(), static_cast<opus_int32>(packet.size()), pcm_, 960, 0);
  }

 private:
  OpusDecoder* dec_ = nullptr;
  opus_int16 pcm_[960];
};

void BM_OpusDecodeBare(benchmark::State& state) {
  const auto& f = fixture();
  BarePath bare;
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare.run(f.packets[n++ % f.packets.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecodeBare);

void BM_AudioDecodeDispatch(benchmark::State& state) {
  const auto& f = fixture();
  DispatchPath path;
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(path.run(f.requests[n++ % f.requests.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AudioDecodeDispatch);

// Alternating rounds of all 50 packets on each path; counters give ns per packet and the ratio.
void BM_AudioDecodeRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& f = fixture();
  DispatchPath path;
  BarePath bare;
  Clock::duration dispatch_time{}, bare_time{};
  std::size_t packets = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& p : f.packets) benchmark::DoNotOptimize(bare.run(p));
    auto t1 = Clock::now();
    for (const auto& r : f.requests) benchmark::DoNotOptimize(path.run(r));
    auto t2 = Clock::now();
    bare_time += t1 - t0;
    dispatch_time += t2 - t1;
    packets += f.packets.size();
  }
  const double bare_ns = std::chrono::duration<double, std::nano>(bare_time).count() / static_cast<double>(packets);
  const double dispatch_ns =
      std::chrono::duration<double, std::nano>(dispatch_time).count() / static_cast<double>(packets);
  state.counters["bare_ns"] = bare_ns;
  state.counters["dispatch_ns"] = dispatch_ns;
  state.counters["ratio"] = dispatch_ns / bare_ns;
}
BENCHMARK(BM_AudioDecodeRatio)->MinTime(2.0);

}  // namespace
