// One round of asking the name servers again for the 100 websites of a running block, against
// a name server of the bench's own on loopback that answers every query after 50 ms, while the
// window asks for the status every few milliseconds. "OffTheQueue" is the service's way: the
// round runs on the drift watch's thread and only its merge is queue work. "OnTheQueue" runs
// the same round as one queue item, as name resolution at a block's start does, for comparison.
// Reports the round's wall time and the slowest status answer given while a round ran.
// Needs root for the state store's private directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/SerialQueue.hpp"
#include "lifecycle/AddressDrift.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "platform/system/linux/CaresNameServerQuery.hpp"
#include "service/AddressDriftWatch.hpp"
#include "support/LoopbackNameServer.hpp"
#include "support/TestPlatform.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kWebsites = 100;
constexpr std::uint32_t kOwner = 501;
constexpr const char* kBlockId = "0B7C2F3A-5D1E-4A6B-9C8D-7E6F5A4B3C2D";

std::vector<std::string> websites() {
  std::vector<std::string> domains;
  for (int i = 0; i < kWebsites; ++i) domains.push_back("site" + std::to_string(i) + ".bench.test");
  std::ranges::sort(domains);
  return domains;
}

// Two IPv4 and two IPv6 answers per name, new ones every round, as a rotating network gives.
void setAnswers(kolvex::test::LoopbackNameServer& server, int round) {
  int n = 0;
  for (const auto& host : kolvex::driftHosts(websites())) {
    const std::string tag = std::to_string(round % 200) + "." + std::to_string(n % 250 + 1);
    server.set(host, {"198.18." + tag, "198.19." + tag,
                      "2001:db8:" + std::to_string(round) + "::" + std::to_string(n + 1),
                      "2001:db8:" + std::to_string(round) + ":1::" + std::to_string(n + 1)});
    ++n;
  }
}

// The service's pieces around a running block: its queue, its lifecycle on a test platform
// whose name servers are the real query, and the status requests of a window beside them.
struct Service {
  Service() : server("127.53.0.9", 0, 50ms) {
    kolvex::test::writeFile(fake.temp / "resolv.conf", "nameserver 127.53.0.9\n");
    query =
        kolvex::platform::makeCaresNameServerQuery({.configuration = fake.temp / "resolv.conf",
                                                    .resolvedUpstream = fake.temp / "upstream.conf",
                                                    .port = server.port()});
    queue.post([this] {
      const kolvex::FocusCommitment commitment{kBlockId, websites(), {}, fake.now() + 30000};
      const std::string payload = kolvex::encodeCommitment(commitment);
      started = !lifecycle.startBlock(payload, payload.size(), kOwner).message;
    });
    waitForQueue();
  }

  void waitForQueue() {
    std::promise<void> done;
    queue.post([&] { done.set_value(); });
    done.get_future().wait();
  }

  // Asks for the status every 5 ms while `running` is set; the slowest answer, in ms.
  double slowestStatus(const std::atomic<bool>& running) {
    double slowest = 0;
    while (running) {
      std::promise<void> answered;
      const auto asked = Clock::now();
      queue.post([&] {
        benchmark::DoNotOptimize(lifecycle.blockStatus(kOwner));
        answered.set_value();
      });
      answered.get_future().wait();
      slowest = std::max(slowest,
                         std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      std::this_thread::sleep_for(5ms);
    }
    return slowest;
  }

  kolvex::test::TestPlatform fake;
  kolvex::test::LoopbackNameServer server;
  std::shared_ptr<kolvex::platform::NameServerQuery> query;
  kolvex::BlockLifecycle lifecycle{fake.platform()};
  bool started = false;
  kolvex::SerialQueue queue{"bench"};
};

// Counts the merges that reached the queue, so that a round can wait for its own.
struct Merges {
  void one() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  void waitBeyond(int seen) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count > seen; });
  }
  int seen() {
    std::lock_guard lock(mutex);
    return count;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

// One round through the drift watch, as the service runs it; returns once its merge has run.
void roundOffTheQueue(Service& service, kolvex::AddressDriftWatch& watch, Merges& merges,
                      int round) {
  const int seen = merges.seen();
  watch.follow(kolvex::DriftTarget{"BENCH-" + std::to_string(round), websites(),
                                   service.fake.now() + 30000});
  merges.waitBeyond(seen);
  watch.follow(std::nullopt);
}

// The same round as one item of the queue.
void roundOnTheQueue(Service& service) {
  std::promise<void> done;
  service.queue.post([&] {
    auto answers = service.query->addressesOf(kolvex::driftHosts(websites()));
    service.lifecycle.addDriftedAddresses(kBlockId, answers);
    done.set_value();
  });
  done.get_future().wait();
}

void measure(benchmark::State& state, bool offTheQueue) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root: the state store keeps a root-only directory");
    return;
  }
  Service service;
  if (!service.server.listening() || !service.started) {
    state.SkipWithError("the loopback name server or the block did not start");
    return;
  }
  Merges merges;
  // A period far below the service's minute, so that a round follows its start at once.
  kolvex::AddressDriftWatch watch({
      .query = service.query,
      .now = [&] { return service.fake.now(); },
      .post = [&](std::function<void()> work) { service.queue.post(std::move(work)); },
      .merge =
          [&](const kolvex::DriftTarget&, const std::vector<std::vector<std::string>>& answers) {
            service.lifecycle.addDriftedAddresses(kBlockId, answers);
            merges.one();
          },
      .period = 1ms,
  });
  double slowest = 0;
  int round = 0;
  for (auto _ : state) {
    setAnswers(service.server, ++round);
    std::atomic<bool> running{true};
    auto prober = std::async(std::launch::async, [&] { return service.slowestStatus(running); });
    std::this_thread::sleep_for(20ms);
    const auto began = Clock::now();
    if (offTheQueue) {
      roundOffTheQueue(service, watch, merges, round);
    } else {
      roundOnTheQueue(service);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    running = false;
    slowest = std::max(slowest, prober.get());
  }
  watch.stop();
  service.waitForQueue();
  state.counters["status_max_ms"] = slowest;
  state.counters["addresses"] = static_cast<double>(service.lifecycle.state()->addresses.size());
}

void OffTheQueue(benchmark::State& state) {
  measure(state, true);
}
void OnTheQueue(benchmark::State& state) {
  measure(state, false);
}

}  // namespace

BENCHMARK(OffTheQueue)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(OnTheQueue)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
