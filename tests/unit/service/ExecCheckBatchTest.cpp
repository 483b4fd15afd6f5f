/*
 * Drives ExecCheckBatch with a queue that is run by hand, so a test decides when posted work runs
 * and can look at what still waits. Reports go in through executed() and lost(), the batch posts
 * one callback, and running it leads to single checks or to one scan. The first test replays step
 * lists from a table; the second sends a report from inside a running check.
 */
#include "service/ExecCheckBatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kolvex {
namespace {

// The batch with a queue the test runs by hand, and a log of what reached the queue side.
struct Harness {
  explicit Harness(std::size_t limit)
      : batch({.post = [this](std::function<void()> work) { queued.push_back(std::move(work)); },
               .check = [this](int pid) { done.push_back("check " + std::to_string(pid)); },
               .scan = [this] { done.push_back("scan"); }},
              limit) {}

  // Runs what is queued now; work posted meanwhile waits for the next call.
  void runQueue() {
    // Moved out first, because work that posts again would otherwise grow the vector being looped
    // over.
    auto now = std::move(queued);
    queued.clear();
    for (auto& work : now) work();
  }

  // Both vectors stand before the batch, so they exist before its callbacks can write to them and
  // outlive it.
  std::vector<std::function<void()>> queued;
  std::vector<std::string> done;
  ExecCheckBatch batch;
};

TEST(ExecCheckBatchTest, CoalescesBurstsAndTurnsFloodsAndLossesIntoOneScan) {
  struct Case {
    const char* name;
    // "N": a start of process N; "lost": reports lost; "run": the queue runs what waits.
    std::vector<std::string> steps;
    std::vector<std::string> done;
    // The last case expects 1: two reports arrived before any run, and they share one posted item.
    std::size_t queuedAtEnd;
  };
  const std::vector<Case> cases{
      {"a burst is one work item, each process checked once, in order",
       {"10", "11", "10", "12", "run"},
       {"check 10", "check 11", "check 12"},
       0},
      {"reports after a batch ran start the next one",
       {"10", "run", "10", "run"},
       {"check 10", "check 10"},
       0},
      {"no more than the limit waits: past it, one scan",
       {"1", "2", "3", "4", "5", "run"},
       {"scan"},
       0},
      {"the limit itself is still checked one by one",
       {"1", "2", "3", "run"},
       {"check 1", "check 2", "check 3"},
       0},
      {"after a flood, checks resume",
       {"1", "2", "3", "4", "run", "7", "run"},
       {"scan", "check 7"},
       0},
      {"lost reports become one scan, whatever else waited",
       {"10", "lost", "11", "lost", "run"},
       {"scan"},
       0},
      {"nothing runs before the queue does", {"10", "lost"}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a limit of 3, a fourth distinct process waiting turns the whole batch into a scan.
    Harness harness(3);
    for (const std::string& step : c.steps) {
      if (step == "run") {
        harness.runQueue();
      } else if (step == "lost") {
        harness.batch.lost();
      } else {
        harness.batch.executed(std::stoi(step));
      }
    }
    EXPECT_EQ(harness.done, c.done);
    EXPECT_EQ(harness.queued.size(), c.queuedAtEnd);
  }
}

TEST(ExecCheckBatchTest, AReportWhileABatchIsCheckedStartsTheNextBatch) {
  std::vector<std::function<void()>> queued;
  std::vector<int> checked;
  // The check callback needs the batch before it is built, so it goes through a pointer set before
  // the first report.
  ExecCheckBatch* self = nullptr;
  ExecCheckBatch batch({.post = [&](std::function<void()> work) { queued.push_back(work); },
                        .check =
                            [&](int pid) {
                              checked.push_back(pid);
                              // Only process 10 reports again, so the second batch checks 11 and
                              // the chain ends.
                              if (pid == 10) self->executed(11);
                            },
                        .scan = [] {}});
  self = &batch;
  batch.executed(10);
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(checked, std::vector<int>{10});
  ASSERT_EQ(queued.size(), 2u);
  queued[1]();
  EXPECT_EQ(checked, (std::vector<int>{10, 11}));
}

}  // namespace
}  // namespace kolvex
