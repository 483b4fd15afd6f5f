// Normalising a payload-sized website text must take time in proportion to its size.
// Each shape runs at 16, 64 and 256 KiB; the reported complexity should be O(N).

#include <benchmark/benchmark.h>

#include <string>

#include "commitment/FocusBlocklist.hpp"

namespace {

using kolvex::FocusBlocklist::normalizedDomains;

// Distinct names: far past the limit, but every entry is still examined.
std::string distinctEntries(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "site" + std::to_string(i) + ".example.com\n";
  text.resize(bytes);
  return text;
}

// One name in many written forms, all collapsing into one.
std::string repeatedEntries(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "HTTPS://www.Example.com/path?q=1, example.com.\t";
  text.resize(bytes);
  return text;
}

// A single entry with a huge path.
std::string longPath(std::size_t bytes) {
  return "example.com/" + std::string(bytes, 'p');
}

// A single entry that is one huge host.
std::string longHost(std::size_t bytes) {
  return std::string(bytes, 'h') + ".com";
}

// Nothing but separators, wide ones included.
std::string separatorsOnly(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += " ,\u3000\u2028\t";
  return text;
}

template <std::string (*Make)(std::size_t)>
void BM_NormalizedDomains(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(normalizedDomains(text, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}

#define KOLVEX_BLOCKLIST_BENCH(shape)             \
  BENCHMARK_TEMPLATE(BM_NormalizedDomains, shape) \
      ->RangeMultiplier(4)                        \
      ->Range(16 << 10, 256 << 10)                \
      ->Unit(benchmark::kMicrosecond)             \
      ->Complexity(benchmark::oN)

KOLVEX_BLOCKLIST_BENCH(distinctEntries);
KOLVEX_BLOCKLIST_BENCH(repeatedEntries);
KOLVEX_BLOCKLIST_BENCH(longPath);
KOLVEX_BLOCKLIST_BENCH(longHost);
KOLVEX_BLOCKLIST_BENCH(separatorsOnly);

}  // namespace

BENCHMARK_MAIN();
