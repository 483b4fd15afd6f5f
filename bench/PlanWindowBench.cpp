// What the plans cost the service's one-second tick. Every tick asks each plan for its window
// and the status line for the next start. Worked out with the time zone data each time, one
// window costs a calendar's computation; the cache answers without one until the window can
// have changed. Goal: a tick over 3,200 plans (100 users with 32 each) well under 1 ms with the
// cache, so that plans never hold the queue that enforcement runs on.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commitment/PlanWindow.hpp"
#include "lifecycle/PlanWindowCache.hpp"

namespace {

using kolvex::FocusPlan;

constexpr double kMonday = 820742400.0;  // 2027-01-04T00:00:00Z, in reference seconds

std::vector<FocusPlan> plans(int count) {
  const char* zones[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "UTC"};
  std::vector<FocusPlan> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(FocusPlan{"plan-" + std::to_string(i),
                            "Plan",
                            {"example.com"},
                            {},
                            static_cast<std::uint8_t>(1 + i % 127),
                            (i * 37) % 1440,
                            30 + i % 570,
                            zones[i % 4]});
  }
  return out;
}

void BM_OneWindowFromTheZoneData(benchmark::State& state) {
  const FocusPlan plan = plans(1)[0];
  double now = kMonday;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kolvex::currentOrNextWindow(plan, now));
    now += 1;
  }
}
BENCHMARK(BM_OneWindowFromTheZoneData);

// One tick over every plan, with a second between ticks, as the service runs it.
void BM_TickOverPlansWithTheCache(benchmark::State& state) {
  const auto all = plans(static_cast<int>(state.range(0)));
  kolvex::PlanWindowCache cache;
  double now = kMonday;
  for (const auto& plan : all) cache.window(plan, now);
  for (auto _ : state) {
    now += 1;
    for (const auto& plan : all) benchmark::DoNotOptimize(cache.window(plan, now));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TickOverPlansWithTheCache)->Arg(32)->Arg(3200)->Unit(benchmark::kMicrosecond);

void BM_TickOverPlansWithoutTheCache(benchmark::State& state) {
  const auto all = plans(static_cast<int>(state.range(0)));
  double now = kMonday;
  for (auto _ : state) {
    now += 1;
    for (const auto& plan : all) benchmark::DoNotOptimize(kolvex::currentOrNextWindow(plan, now));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TickOverPlansWithoutTheCache)->Arg(32)->Arg(3200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
