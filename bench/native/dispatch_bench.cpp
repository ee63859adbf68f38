// In-process dispatch of `greet` through the dispatcher: name lookup, argument
// reading and the encoded answer, with and without parsing the payload.
#include <benchmark/benchmark.h>

#include "src/base/json.h"
#include "src/lib.h"

namespace tv {
namespace {

struct Fixture {
  Stores stores;
  Env env = stores.env();
  Dispatcher dispatcher{env, all_commands(), nullptr};
};

std::string greet_payload(std::size_t name_size) {
  return "{\"name\":\"" + std::string(name_size, 'x') + "\"}";
}

// Dispatch of an already parsed payload: the dispatcher's own cost.
void BM_DispatchGreet(benchmark::State& state) {
  Fixture f;
  auto doc = json::parse(greet_payload(static_cast<std::size_t>(state.range(0))));
  Resolver resolver = [](Reply r) { benchmark::DoNotOptimize(r.json.data()); };
  for (auto _ : state) {
    Payload p = Payload::from_json(doc);
    bool found = f.dispatcher.dispatch("greet", std::move(p), resolver);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DispatchGreet)->Arg(1)->Arg(1 << 20);

// What one bridge call costs natively: parse the call text, dispatch, encode.
void BM_ParseAndDispatchGreet(benchmark::State& state) {
  Fixture f;
  std::string text = greet_payload(static_cast<std::size_t>(state.range(0)));
  Resolver resolver = [](Reply r) { benchmark::DoNotOptimize(r.json.data()); };
  for (auto _ : state) {
    auto doc = json::parse(text);
    bool found = f.dispatcher.dispatch("greet", Payload::from_json(std::move(doc)), resolver);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseAndDispatchGreet)->Arg(1)->Arg(1 << 20);

// Baseline: a miss, which touches nothing but the name table.
void BM_DispatchUnknownName(benchmark::State& state) {
  Fixture f;
  auto doc = json::parse("{}");
  Resolver resolver = [](Reply) {};
  for (auto _ : state) {
    bool found = f.dispatcher.dispatch("greeT", Payload::from_json(doc), resolver);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DispatchUnknownName);

}  // namespace
}  // namespace tv
