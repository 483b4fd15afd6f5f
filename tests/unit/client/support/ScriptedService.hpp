#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/WireFormat.hpp"

namespace kolvex::test {

// A stand-in for the blocker service on a socket of the test's own: each connection is read
// for one request, and `answer` gives the bytes sent back before the connection is closed
// (empty: closed without an answer; nothing: kept open, never answered, until the stand-in
// goes away). Connections are served one at a time on one thread.
class ScriptedService {
 public:
  using Answer = std::function<std::optional<std::string>(const wire::Request&)>;
  // Takes every request and never answers.
  static Answer silence();

  ScriptedService(std::filesystem::path socketPath, Answer answer);
  ~ScriptedService();
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  // The selectors of the requests read so far, in order.
  std::vector<wire::Selector> selectors() const;

  // The reply frame of a start or status request.
  static std::string pairReply(const wire::Request& request, const wire::PairReply& reply);

 private:
  void serve();
  // False when the connection is to be kept open unanswered.
  bool serveOne(int connection);

  std::filesystem::path path_;
  Answer answer_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<wire::Selector> selectors_;
  std::vector<int> unanswered_;  // the service thread's own, until it has ended
  std::thread thread_;
};

}  // namespace kolvex::test
