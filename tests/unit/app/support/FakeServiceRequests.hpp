#pragma once

#include <deque>
#include <optional>
#include <string>

#include "client/ServiceRequests.hpp"

namespace kolvex::test {

// Requests held until the test answers them, in the order they were made, so that a test sees
// the window while a request is out.
class FakeServiceRequests final : public client::ServiceRequests {
 public:
  struct Held {
    std::optional<std::string> commitmentJson;  // start and extend; nothing: status
    client::ReplyHandler done;
    bool extend = false;
  };

  void startBlock(std::string commitmentJson, client::ReplyHandler done) override {
    held.push_back(Held{std::move(commitmentJson), std::move(done)});
  }
  void blockStatus(client::ReplyHandler done) override {
    held.push_back(Held{std::nullopt, std::move(done)});
  }
  void extendBlock(std::string commitmentJson, client::ReplyHandler done) override {
    held.push_back(Held{std::move(commitmentJson), std::move(done), true});
  }

  // Answers the oldest request held; false when none is.
  bool answer(Result<wire::PairReply> reply) {
    if (held.empty()) return false;
    Held first = std::move(held.front());
    held.pop_front();
    first.done(std::move(reply));
    return true;
  }

  std::deque<Held> held;
};

}  // namespace kolvex::test
