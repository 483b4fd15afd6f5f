#include "client/BackgroundRequests.hpp"

#include <mutex>
#include <utility>

#include "common/Contract.hpp"

namespace kolvex::client {

BackgroundRequests::BackgroundRequests(std::filesystem::path socketPath, Post post,
                                       AnswerLimits limits)
    : socketPath_(std::move(socketPath)), post_(std::move(post)), limits_(limits) {
  loop_.start([this](WorkerLoop::Lock& lock) { return step(lock); });
}

BackgroundRequests::~BackgroundRequests() {
  KOLVEX_EXPECT(std::this_thread::get_id() == mainLoop_, "BackgroundRequests on the main loop");
  *alive_ = false;
  std::deque<Job> dropped;
  loop_.stop([&] {
    dropped.swap(jobs_);
    if (inProgress_ != nullptr) inProgress_->interrupt();
  });
}

void BackgroundRequests::startBlock(std::string commitmentJson, ReplyHandler done) {
  enqueue(Job{std::move(commitmentJson), std::move(done)});
}

void BackgroundRequests::blockStatus(ReplyHandler done) {
  enqueue(Job{std::nullopt, std::move(done)});
}

void BackgroundRequests::enqueue(Job job) {
  KOLVEX_EXPECT(std::this_thread::get_id() == mainLoop_, "BackgroundRequests on the main loop");
  const std::lock_guard lock(loop_.mutex());
  jobs_.push_back(std::move(job));
  loop_.wake();
}

WorkerLoop::Next BackgroundRequests::step(WorkerLoop::Lock& lock) {
  if (jobs_.empty()) return WorkerLoop::sleep();
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  lock.unlock();
  auto result = run(job);
  lock.lock();
  if (loop_.stopping()) return WorkerLoop::again();
  lock.unlock();
  // The flag is read on the main loop, where the destructor clears it, so an answer that
  // was posted before the destructor ran is dropped there.
  post_([alive = alive_, done = std::move(job.done), result = std::move(result)]() mutable {
    if (*alive) done(std::move(result));
  });
  lock.lock();
  return WorkerLoop::again();
}

Result<wire::PairReply> BackgroundRequests::run(const Job& job) {
  auto client = ServiceClient::connect(socketPath_, limits_);
  if (!client) return fail(client.error());
  {
    const std::lock_guard lock(loop_.mutex());
    if (loop_.stopping()) client->interrupt();
    inProgress_ = &*client;
  }
  auto reply = job.commitmentJson ? client->startBlock(*job.commitmentJson) : client->blockStatus();
  const std::lock_guard lock(loop_.mutex());
  inProgress_ = nullptr;
  return reply;
}

}  // namespace kolvex::client
