#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client/ServiceClient.hpp"
#include "client/ServiceRequests.hpp"
#include "common/WorkerLoop.hpp"

namespace kolvex::client {

// ServiceRequests over the service's socket, for a window: requests wait in a queue and run
// one at a time on a worker thread of this object, each on a connection of its own, so the
// window's main loop never waits for the service. Each answer goes back through `post`; one
// that does not come within `limits` comes back as a timed-out failure.
//
// Threads: construct, call and destroy on the window's main loop. `post` is called on the
// worker and must run what it is given later on that main loop. The destructor ends a request
// in progress, drops the waiting ones and joins the worker; no `done` runs after it, not even
// one already posted.
class BackgroundRequests final : public ServiceRequests {
 public:
  using Post = std::function<void(std::function<void()>)>;

  BackgroundRequests(std::filesystem::path socketPath, Post post, AnswerLimits limits = {});
  ~BackgroundRequests() override;
  BackgroundRequests(const BackgroundRequests&) = delete;
  BackgroundRequests& operator=(const BackgroundRequests&) = delete;

  void startBlock(std::string commitmentJson, ReplyHandler done) override;
  void blockStatus(ReplyHandler done) override;

 private:
  struct Job {
    std::optional<std::string> commitmentJson;  // start; nothing: status
    ReplyHandler done;
  };

  void enqueue(Job job);
  WorkerLoop::Next step(WorkerLoop::Lock& lock);
  Result<wire::PairReply> run(const Job& job);

  const std::filesystem::path socketPath_;
  const Post post_;
  const AnswerLimits limits_;
  // Read and cleared on the main loop only, by the posted answers and the destructor.
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // The window's main loop: the thread that built this object.
  const std::thread::id mainLoop_ = std::this_thread::get_id();

  // Guarded by loop_.mutex().
  std::deque<Job> jobs_;
  const ServiceClient* inProgress_ = nullptr;  // the connection of the running request

  WorkerLoop loop_;  // last: its worker starts once everything above is built
};

}  // namespace kolvex::client
