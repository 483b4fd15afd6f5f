// Normalising a payload-sized website text must take time in proportion to its size.
// Each shape runs at 16, 64 and 256 KiB; the reported complexity should be O(N).
// Beside them, a list of 100 entries as people type and paste them: all ASCII, and mixed
// with international names and pasted browser addresses. International names must not
// make the all-ASCII list slower.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A single entry that is one huge international host: distinct letters, so that the ASCII
// form's encoding has the most work.
std::string longInternationalHost(std::size_t bytes) {
  std::string text;
  for (char32_t c = 0x4E00; text.size() < bytes; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text + ".com";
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

// Written forms of an entry: what comes before and after a number that makes it distinct.
using Forms = std::vector<std::pair<std::string_view, std::string_view>>;

// 100 distinct entries, taking the forms in turn.
std::string hundredEntries(const Forms& forms) {
  std::string text;
  for (std::size_t i = 0; i < 100; ++i) {
    const auto& [before, after] = forms[i % forms.size()];
    text.append(before).append(std::to_string(i)).append(after).append("\n");
  }
  return text;
}

// ASCII names: bare, with a scheme and a path, in capitals with a trailing dot.
std::string asciiHundred() {
  return hundredEntries({{"site", ".example.com"},
                         {"https://www.news", ".example.org/world/today?page=2#top"},
                         {"Shop", ".Example.NET."},
                         {"http://mail", ".example.co.uk/inbox"}});
}

// ASCII names, international names in Unicode and percent-encoded, and addresses pasted from
// a browser with characters that a URL may not hold as they are.
std::string mixedHundred() {
  return hundredEntries({{"site", ".example.com"},
                         {"b\u00FCcher", ".de"},
                         {"\u4F8B\u3048", "\u3002jp"},
                         {"https://\u043F\u0440\u0438\u043C\u0435\u0440", ".\u0440\u0444/"},
                         {"https://www.search", ".com/search?q=a|b"},
                         {"https://shop", ".example.com/list?filter[color]=red"},
                         {"https://example", ".com/#a#b"},
                         {"fa%C3%9F", ".de/caf\u00E9"}});
}

template <std::string (*Make)()>
void BM_HundredEntries(benchmark::State& state) {
  const std::string text = Make();
  for (auto _ : state) benchmark::DoNotOptimize(normalizedDomains(text, true));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100));
}

BENCHMARK_TEMPLATE(BM_HundredEntries, asciiHundred)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_HundredEntries, mixedHundred)->Unit(benchmark::kMicrosecond);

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
KOLVEX_BLOCKLIST_BENCH(longInternationalHost);
KOLVEX_BLOCKLIST_BENCH(separatorsOnly);

}  // namespace

BENCHMARK_MAIN();
