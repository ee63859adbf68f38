// Our base64 beside libsodium's sodium_bin2base64 / sodium_base642bin (original
// alphabet, padded) on the same bytes, both writing into buffers they reuse.
#include <sodium.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/native/paired.h"
#include "src/base/base64.h"

namespace tv {
namespace {

// Times the project's base64 encoder and decoder against libsodium's on the same random bytes.
// Each benchmark first runs both sides once and compares the results, so a disagreement skips the
// timing. After that, run_paired gets the two calls as callbacks, with a repeat count that depends
// on the data size.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
  if (sodium_init() < 0) std::abort();
  std::vector<std::uint8_t> v(n);
  randombytes_buf(v.data(), v.size());
  return v;
}

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

// Argument: bytes before encoding.
void BM_Base64Encode(benchmark::State& state) {
  const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
  std::string ours;
  // The macro counts the closing NUL: 100 bytes make 34 groups of 4, so 136 characters and a
  // buffer of 137. The comparison below needs that NUL to end the string.
  std::vector<char> lib(sodium_base64_ENCODED_LEN(data.size(), kVariant));
  base64::encode_append(ours, data);
  sodium_bin2base64(lib.data(), lib.size(), data.data(), data.size(), kVariant);
  if (ours != std::string(lib.data())) {
    state.SkipWithError("the encoders disagree");
    return;
  }
  bench::run_paired(
      state, bench::reps_for(data.size()), [] {},
      [&](std::size_t) {
        // encode_append adds to what is already there, so without this the text would grow with
        // each repetition.
        ours.clear();
        base64::encode_append(ours, data);
        benchmark::DoNotOptimize(ours.data());
      },
      [&](std::size_t) {
        benchmark::DoNotOptimize(sodium_bin2base64(lib.data(), lib.size(), data.data(), data.size(), kVariant));
      });
  // One iteration covers several calls, so the repeat count here has to be the one given to
  // run_paired.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size() * bench::reps_for(data.size())));
}
BENCHMARK(BM_Base64Encode)->Arg(100)->Arg(64 << 10)->Arg(1 << 20);

// Argument: bytes after decoding.
void BM_Base64Decode(benchmark::State& state) {
  const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
  const std::string text = base64::encode(data);
  std::vector<std::uint8_t> ours;
  std::vector<std::uint8_t> lib(data.size());
  std::size_t lib_len = 0;
  base64::DecodeError error{};
  const bool ours_ok = base64::decode(text, ours, &error);
  // With a null end pointer libsodium reports failure unless it has consumed the whole text.
  const int lib_rc =
      sodium_base642bin(lib.data(), lib.size(), text.data(), text.size(), nullptr, &lib_len, nullptr, kVariant);
  if (!ours_ok || lib_rc != 0 || ours != data || lib_len != data.size() || lib != data) {
    state.SkipWithError("the decoders disagree");
    return;
  }
  bench::run_paired(
      state, bench::reps_for(data.size()), [] {},
      [&](std::size_t) {
        benchmark::DoNotOptimize(base64::decode(text, ours, &error));
        benchmark::DoNotOptimize(ours.data());
      },
      [&](std::size_t) {
        benchmark::DoNotOptimize(
            sodium_base642bin(lib.data(), lib.size(), text.data(), text.size(), nullptr, &lib_len, nullptr, kVariant));
        // Makes the compiler treat the bytes written to lib as used, so the writes stay in the
        // timed code.
        benchmark::ClobberMemory();
      });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size() * bench::reps_for(data.size())));
}
BENCHMARK(BM_Base64Decode)->Arg(100)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace tv
