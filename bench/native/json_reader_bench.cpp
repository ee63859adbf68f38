// The command boundary's JSON reader beside nlohmann-json on the same argument texts:
// a small record, a record carrying one base64 field (a frame or picture), and a file
// chunk as a JSON array of byte values. Both read the whole text into their tree and
// reach the payload field. Our reader takes the text by value; the copy is made untimed,
// as the bridge moves the text in.
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/native/paired.h"
#include "src/base/base64.h"
#include "src/base/json.h"

namespace tv {
namespace {

const std::string kSession = "0b6f3c1e-8f2a-4d5b-9c7e-2a1f4e6d8b90";

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  if (sodium_init() < 0) std::abort();
  std::vector<std::uint8_t> v(n);
  randombytes_buf(v.data(), v.size());
  return v;
}

std::string base64_record(std::size_t n) {
  return R"({"args":{"sessionId":")" + kSession + R"(","wireB64":")" + base64::encode(random_bytes(n)) + "\"}}";
}

std::string chunk_record(std::size_t n) {
  std::string s = R"({"args":{"id":"12345678901234567890","idx":7,"data":[)";
  auto bytes = random_bytes(n);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(bytes[i]);
  }
  return s + "]}}";
}

// Parses `text` with both readers; `field` is the payload member under "args", whose
// size (characters or array items) both must agree on.
void run(benchmark::State& state, const std::string& text, const char* field, bool array) {
  auto ours_size = [&](std::string copy) -> std::size_t {
    auto doc = json::parse(std::move(copy));
    if (!doc) return 0;
    const json::Value* v = doc->root().find("args");
    v = v ? v->find(field) : nullptr;
    return v ? (array ? v->bytes().size() : v->str.size()) : 0;
  };
  auto lib_size = [&](const std::string& t) -> std::size_t {
    const auto j = nlohmann::json::parse(t);
    const auto& v = j.at("args").at(field);
    return array ? v.get<std::vector<std::uint8_t>>().size() : v.get_ref<const std::string&>().size();
  };
  const std::size_t expect = lib_size(text);
  if (expect == 0 || ours_size(text) != expect) {
    state.SkipWithError("the readers disagree on the input");
    return;
  }
  const std::size_t reps = bench::reps_for(text.size());
  std::vector<std::string> copies(reps);
  bench::run_paired(
      state, reps, [&] { for (auto& c : copies) c = text; },
      [&](std::size_t i) { benchmark::DoNotOptimize(ours_size(std::move(copies[i]))); },
      [&](std::size_t) { benchmark::DoNotOptimize(lib_size(text)); });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() * reps));
}

void BM_JsonReadSmallRecord(benchmark::State& state) {
  const std::string text = R"({"args":{"sessionId":")" + kSession + R"(","text":"hello there","shift":false,"x":0.5}})";
  run(state, text, "text", false);
}
BENCHMARK(BM_JsonReadSmallRecord);

// Argument: the payload's size in bytes before base64.
void BM_JsonReadBase64Field(benchmark::State& state) {
  run(state, base64_record(static_cast<std::size_t>(state.range(0))), "wireB64", false);
}
BENCHMARK(BM_JsonReadBase64Field)->Arg(64 << 10)->Arg(768 << 10);

// Argument: the chunk's size in bytes.
void BM_JsonReadChunkArray(benchmark::State& state) {
  run(state, chunk_record(static_cast<std::size_t>(state.range(0))), "data", true);
}
BENCHMARK(BM_JsonReadChunkArray)->Arg(64 << 10);

}  // namespace
}  // namespace tv
