// The end-to-end commands through the whole command path (JSON text in, parse, dispatcher,
// JSON text out) beside libsodium's bare AEAD on the same bytes, measured in the same run.
// Counters: cmd_us and bare_us per call, ratio = cmd / bare, extra_us = cmd - bare.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <string>
#include <vector>

#include "apps/shared/src/crypto/kex.h"
#include "apps/shared/src/crypto/wire.h"
#include "src/base/base64.h"
#include "src/base/log.h"
#include "src/dispatch.h"
#include "src/lib.h"

namespace tv {
namespace {

// Compares the decrypt and encrypt commands, called with JSON text, with bare ChaCha20-Poly1305
// calls on equally sized data. All benchmarks share one Rig, whose constructor runs a key exchange
// between the session store and a local peer, so that the bare calls can use a key of their own.
// Each command benchmark builds its request first, times the command in the library's loop, then
// times the bare primitive for the same number of rounds and passes both averages to report.
struct Rig {
  Stores stores;
  Env env = stores.env();
  Dispatcher dispatcher{env, all_commands(), nullptr};
  std::string session;
  crypto::SecretKey key;

  Rig() {
    tune_allocator();  // as start_app does
    log::set_sink([](log::Stream, std::string_view) {});
    auto gen = stores.sessions->kex_generate("bench-room");
    session = gen->sessionId;
    auto peer = kex::LocalKeyPair::generate();
    crypto::Bytes32 local{};
    for (std::size_t i = 0; i < 32; ++i) {
      // Two hex digits make one byte: "0a" at offset 2 * i becomes 10.
      local[i] = static_cast<std::uint8_t>(std::stoi(gen->localPubkeyHex.substr(2 * i, 2), nullptr, 16));
    }
    // Has to be read first, because derive_session_key is called on the moved key pair and may use
    // it up.
    auto pub = peer->public_key();
    key = std::move(*std::move(*peer).derive_session_key(local, "bench-room"));
    (void)stores.sessions->kex_derive(session, pub);
  }

  // One whole call: the request's text is parsed, dispatched and answered as text.
  std::string call(std::string_view name, const std::string& request) {
    // The parser gets its own copy, so the request can be used again in the next iteration. That
    // copy is part of the measured time.
    auto doc = json::parse(std::string(request));
    Reply r = dispatcher.call(name, Payload::from_json(std::move(doc)));
    // An error reply ends the process, since a refused call would otherwise be timed as a quick
    // success.
    if (!r.ok) std::abort();
    return std::move(r.json);
  }
};

Rig& rig() {
  // Built on first use, which each benchmark makes before its loop, so the key exchange stays out
  // of the timings.
  static Rig r;
  return r;
}

std::vector<std::uint8_t> payload(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  randombytes_buf(v.data(), v.size());
  return v;
}

using Clock = std::chrono::steady_clock;

// Average time of one call: 2 ms over 1000 calls gives 2 us.
double per_call_us(Clock::duration d, std::int64_t n) {
  return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(n);
}

// With 30 us for the command and 20 us for the bare call, ratio is 1.5 and extra_us is 10.
void report(benchmark::State& state, double cmd_us, double bare_us) {
  state.counters["cmd_us"] = cmd_us;
  state.counters["bare_us"] = bare_us;
  state.counters["ratio"] = cmd_us / bare_us;
  state.counters["extra_us"] = cmd_us - bare_us;
}

void BM_DecryptWire(benchmark::State& state) {
  auto& r = rig();
  const auto n = static_cast<std::size_t>(state.range(0));
  // One frame is sealed up front and opened again in every iteration, so the command has to accept
  // the same frame repeatedly.
  auto frame = *wire::encrypt_tagged(r.key.bytes(), 1, wire::kVideo, 1, payload(n));
  const std::string request =
      R"({"args":{"sessionId":")" + r.session + R"(","wireB64":")" + base64::encode(frame) + "\"}}";
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(r.call("e2e_decrypt_wire", request));
  const double cmd_us = per_call_us(Clock::now() - start, state.iterations());

  std::vector<std::uint8_t> plain(n);
  // The offsets below give the frame's layout: bytes 0 to 11 are the nonce, 12 to 23 the
  // associated data, and from 24 on comes the ciphertext with its 16-byte tag.
  const std::uint8_t* p = frame.data();
  auto bare_start = Clock::now();
  // The library's timer has stopped by now, so this loop affects the counters but not the reported
  // benchmark time.
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    unsigned long long len = 0;
    int rc = crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, p + 24, frame.size() - 24, p + 12,
                                                       12, p, r.key.bytes().data());
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  report(state, cmd_us, per_call_us(Clock::now() - bare_start, state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_EncryptVideo(benchmark::State& state) {
  auto& r = rig();
  const auto n = static_cast<std::size_t>(state.range(0));
  auto picture = payload(n);
  const std::string request =
      R"({"args":{"sessionId":")" + r.session + R"(","jpegB64":")" + base64::encode(picture) + R"(","keyframe":true}})";
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(r.call("e2e_encrypt_video", request));
  const double cmd_us = per_call_us(Clock::now() - start, state.iterations());

  // The baseline seals the same plaintext (flag byte and picture) with the same primitive.
  std::vector<std::uint8_t> plain(n + 1, 1);
  // The tag adds 16 bytes: a picture of 100 bytes is 101 with the flag and 117 when sealed.
  std::vector<std::uint8_t> sealed(n + 1 + 16);
  std::uint8_t nonce[12] = {}, ad[12] = {};
  auto bare_start = Clock::now();
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    unsigned long long len = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &len, plain.data(), plain.size(), ad, 12, nullptr, nonce,
                                              r.key.bytes().data());
    benchmark::ClobberMemory();
  }
  report(state, cmd_us, per_call_us(Clock::now() - bare_start, state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// The bare decryption of BM_DecryptWire under the library's own timer, which gives it a throughput
// line of its own.
void BM_BareOpen(benchmark::State& state) {
  auto& r = rig();
  const auto n = static_cast<std::size_t>(state.range(0));
  auto frame = *wire::encrypt_tagged(r.key.bytes(), 1, wire::kVideo, 1, payload(n));
  std::vector<std::uint8_t> plain(n);
  const std::uint8_t* p = frame.data();
  for (auto _ : state) {
    unsigned long long len = 0;
    int rc = crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, p + 24, frame.size() - 24, p + 12,
                                                       12, p, r.key.bytes().data());
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

BENCHMARK(BM_BareOpen)->Arg(100)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_DecryptWire)->Arg(100)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_EncryptVideo)->Arg(100)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace tv
