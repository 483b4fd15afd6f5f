#include "client/BackgroundRequests.hpp"

#include <utility>

namespace kolvex::client {

BackgroundRequests::BackgroundRequests(std::filesystem::path socketPath, Post post,
                                       AnswerLimits limits)
    : socketPath_(std::move(socketPath)),
      post_(std::move(post)),
      limits_(limits),
      worker_([this] { work(); }) {}

BackgroundRequests::~BackgroundRequests() {
  *alive_ = false;
  std::deque<Job> dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    if (inProgress_ != nullptr) inProgress_->interrupt();
  }
  wake_.notify_all();
  worker_.join();
}

void BackgroundRequests::startBlock(std::string commitmentJson, ReplyHandler done) {
  enqueue(Job{std::move(commitmentJson), std::move(done)});
}

void BackgroundRequests::blockStatus(ReplyHandler done) {
  enqueue(Job{std::nullopt, std::move(done)});
}

void BackgroundRequests::extendBlock(std::string commitmentJson, ReplyHandler done) {
  enqueue(Job{std::move(commitmentJson), std::move(done), true});
}

void BackgroundRequests::listPlans(ReplyHandler done) {
  enqueue(Job{std::nullopt, std::move(done), false,
              [](ServiceClient& client) { return client.listPlans(); }});
}

void BackgroundRequests::savePlan(std::string planJson, ReplyHandler done) {
  enqueue(Job{std::nullopt, std::move(done), false,
              [planJson = std::move(planJson)](ServiceClient& client) {
                return client.savePlan(planJson);
              }});
}

void BackgroundRequests::removePlan(std::string id, ReplyHandler done) {
  enqueue(Job{std::nullopt, std::move(done), false,
              [id = std::move(id)](ServiceClient& client) { return client.removePlan(id); }});
}

void BackgroundRequests::enqueue(Job job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void BackgroundRequests::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    auto result = run(job);
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // The flag is read on the main loop, where the destructor clears it, so an answer that
    // was posted before the destructor ran is dropped there.
    post_([alive = alive_, done = std::move(job.done), result = std::move(result)]() mutable {
      if (*alive) done(std::move(result));
    });
  }
}

Result<wire::PairReply> BackgroundRequests::run(const Job& job) {
  auto client = ServiceClient::connect(socketPath_, limits_);
  if (!client) return fail(client.error());
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) client->interrupt();
    inProgress_ = &*client;
  }
  auto reply = job.plan              ? job.plan(*client)
               : !job.commitmentJson ? client->blockStatus()
               : job.extend          ? client->extendBlock(*job.commitmentJson)
                                     : client->startBlock(*job.commitmentJson);
  const std::lock_guard lock(mutex_);
  inProgress_ = nullptr;
  return reply;
}

}  // namespace kolvex::client
