// Resolution of the websites of a block with the system resolver, concurrently and one lookup
// after another. Run it through bench/resolver-bench.sh, which puts it in a network namespace
// with only loopback and a resolver there that answers every query after 50 ms.
#include <benchmark/benchmark.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "enforcement/AddressResolution.hpp"
#include "platform/linux/LinuxFactories.hpp"

namespace {

constexpr int kWebsites = 100;

std::vector<std::string> websites() {
  std::vector<std::string> domains;
  for (int i = 0; i < kWebsites; ++i) domains.push_back("site" + std::to_string(i) + ".bench.test");
  return domains;
}

// Every name looked up here goes to the resolver of /etc/resolv.conf; only a network namespace
// whose sole interface is loopback guarantees that this is not one outside the machine.
bool onlyLoopback() {
  std::ifstream devices("/proc/self/net/dev");
  std::string line;
  int interfaces = 0;
  for (int skip = 0; skip < 2 && std::getline(devices, line); ++skip) {
  }
  while (std::getline(devices, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name != "lo:") return false;
    ++interfaces;
  }
  return interfaces == 1;
}

// The system resolver one lookup at a time: resolution as it was before lookups overlapped.
class OneAtATime final : public kolvex::platform::Resolver {
 public:
  explicit OneAtATime(std::shared_ptr<kolvex::platform::Resolver> resolver)
      : resolver_(std::move(resolver)) {}
  std::vector<std::string> numericAddresses(const std::string& host) const override {
    std::lock_guard lock(mutex_);
    return resolver_->numericAddresses(host);
  }

 private:
  std::shared_ptr<kolvex::platform::Resolver> resolver_;
  mutable std::mutex mutex_;
};

void resolve(benchmark::State& state, const kolvex::platform::Resolver& resolver) {
  if (!onlyLoopback()) {
    state.SkipWithError("run through bench/resolver-bench.sh: only loopback may be reachable");
    return;
  }
  const auto domains = websites();
  std::size_t found = 0;
  for (auto _ : state) {
    auto addresses = kolvex::resolveAddresses(resolver, domains);
    found = addresses.size();
    benchmark::DoNotOptimize(addresses);
  }
  if (found == 0) {
    state.SkipWithError("nothing resolved: is the loopback resolver running?");
    return;
  }
  state.counters["addresses"] = static_cast<double>(found);
}

void Concurrent(benchmark::State& state) {
  resolve(state, *kolvex::platform::makeLinuxResolver());
}

void OneAfterAnother(benchmark::State& state) {
  resolve(state, OneAtATime(kolvex::platform::makeLinuxResolver()));
}

}  // namespace

BENCHMARK(OneAfterAnother)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Concurrent)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
