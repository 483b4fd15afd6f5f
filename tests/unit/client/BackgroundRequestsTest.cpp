#include "client/BackgroundRequests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "support/ScriptedService.hpp"
#include "support/TempDir.hpp"

namespace kolvex::client {
namespace {

using namespace std::chrono_literals;
using test::ScriptedService;

// The window's main loop: what the worker posts waits here until the test thread runs it.
class MainLoop {
 public:
  // The returned function keeps a pointer to this loop, so the loop must outlive the requests
  // object; the tests declare it first.
  BackgroundRequests::Post post() {
    return [this](std::function<void()> work) {
      {
        const std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
      }
      changed_.notify_all();
    };
  }

  // Waits for something posted, without running it.
  bool waitForPosted(std::chrono::seconds deadline = 20s) {
    std::unique_lock lock(mutex_);
    // The condition is tested before any waiting, so work that is already queued is seen at once,
    // and a deadline of 0s is a plain check.
    return changed_.wait_for(lock, deadline, [this] { return !posted_.empty(); });
  }

  bool runOne() {
    if (!waitForPosted()) return false;
    std::function<void()> work;
    {
      const std::lock_guard lock(mutex_);
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs after the lock is released: work that posts again would otherwise deadlock on the
    // mutex.
    work();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
};

// A start gets its own payload back as data and anything else the message "status", so a reply
// shows which request it belongs to.
ScriptedService::Answer echoing() {
  return [](const wire::Request& request) {
    const bool start = request.selector == wire::Selector::startBlock;
    return ScriptedService::pairReply(
        request, {.data = start ? std::optional(request.payload.bytes) : std::nullopt,
                  .message = start ? std::nullopt : std::optional<std::string>("status")});
  };
}

TEST(BackgroundRequestsTest, AnswersComeBackInOrderOnTheMainLoop) {
  test::TempDir directory;
  ScriptedService service(directory / "socket", echoing());
  MainLoop loop;
  BackgroundRequests requests(directory / "socket", loop.post());
  std::vector<wire::PairReply> answers;
  const auto mainThread = std::this_thread::get_id();
  const auto keep = [&](Result<wire::PairReply> reply) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    ASSERT_TRUE(reply) << reply.error().message;
    answers.push_back(*reply);
  };
  requests.startBlock("{\"a\":1}", keep);
  requests.blockStatus(keep);
  EXPECT_TRUE(answers.empty());  // never inside the call
  ASSERT_TRUE(loop.runOne());
  ASSERT_TRUE(loop.runOne());
  // A failed assertion inside `keep` leaves only that handler, so the size is checked before the
  // answers are indexed.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].data, "{\"a\":1}");
  EXPECT_EQ(answers[1].message, "status");
  EXPECT_EQ(service.selectors(),
            (std::vector{wire::Selector::startBlock, wire::Selector::blockStatus}));
}

TEST(BackgroundRequestsTest, AFailureIsAnAnswerToo) {
  test::TempDir directory;
  MainLoop loop;
  BackgroundRequests requests(directory / "nothing-listens", loop.post());
  // The outer optional tells a handler that was never called from one that was called with a
  // failure.
  std::optional<Result<wire::PairReply>> answer;
  requests.blockStatus([&answer](Result<wire::PairReply> reply) { answer = std::move(reply); });
  ASSERT_TRUE(loop.runOne());
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(failureOf(answer->error()), ClientFailure::unreachable);
}

// The window waits no longer than the command line: a service that never answers comes back as
// a timed-out failure, and the next request still runs.
TEST(BackgroundRequestsTest, ARequestWithoutAnswerComesBackTimedOut) {
  test::TempDir directory;
  ScriptedService service(directory / "socket", ScriptedService::silence());
  MainLoop loop;
  BackgroundRequests requests(directory / "socket", loop.post(), {.quick = 100ms, .start = 200ms});
  std::vector<Result<wire::PairReply>> answers;
  const auto keep = [&answers](Result<wire::PairReply> reply) { answers.push_back(reply); };
  requests.startBlock("{}", keep);
  requests.blockStatus(keep);
  ASSERT_TRUE(loop.runOne());
  ASSERT_TRUE(loop.runOne());
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(failureOf(answer.error()), ClientFailure::timedOut) << answer.error().message;
  }
}

// The service holds the first request; a second waits behind it. Going away must neither
// wait for the service nor call anyone back.
TEST(BackgroundRequestsTest, GoesAwayWithRequestsOutstanding) {
  test::TempDir directory;
  std::promise<void> arrived;
  std::promise<void> release;
  // Shared, because the handler is kept as a copyable function and a plain future can't be copied.
  auto released = release.get_future().share();
  ScriptedService service(directory / "socket", [&arrived, released](const wire::Request&) {
    arrived.set_value();
    released.wait();
    return std::string();
  });
  MainLoop loop;
  int calls = 0;
  {
    BackgroundRequests requests(directory / "socket", loop.post());
    requests.blockStatus([&calls](Result<wire::PairReply>) { ++calls; });
    requests.startBlock("{}", [&calls](Result<wire::PairReply>) { ++calls; });
    // Makes sure the service holds the first request before the scope ends. Otherwise the object
    // might be gone before anything was sent, and the selectors below wouldn't match.
    ASSERT_EQ(arrived.get_future().wait_for(20s), std::future_status::ready);
  }
  // Only now may the service reply. A destructor that waited for the reply would never get this
  // far.
  release.set_value();
  EXPECT_FALSE(loop.waitForPosted(0s));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(service.selectors(), std::vector{wire::Selector::blockStatus});
}

TEST(BackgroundRequestsTest, AnAnswerPostedBeforeTheEndIsDropped) {
  test::TempDir directory;
  ScriptedService service(directory / "socket", echoing());
  MainLoop loop;
  int calls = 0;
  {
    BackgroundRequests requests(directory / "socket", loop.post());
    requests.blockStatus([&calls](Result<wire::PairReply>) { ++calls; });
    ASSERT_TRUE(loop.waitForPosted());
  }
  // The posted function still runs although the requests object is gone, so it must find that out
  // without touching the object, and leave the handler uncalled.
  ASSERT_TRUE(loop.runOne());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kolvex::client
