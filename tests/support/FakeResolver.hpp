#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/Resolver.hpp"

namespace kolvex::test {

// Answers from a fixed table; a host not in it does not resolve. Set up before use: lookups
// from other threads only read it.
class FakeResolver final : public platform::Resolver {
 public:
  FakeResolver() = default;
  explicit FakeResolver(std::map<std::string, std::vector<std::string>> answers)
      : answers_(std::move(answers)) {}

  void set(std::string host, std::vector<std::string> addresses) {
    answers_[std::move(host)] = std::move(addresses);
  }

  // Runs at every lookup, e.g. to move a fake clock on while "resolution" takes its time.
  void onLookup(std::function<void(const std::string& host)> hook) { onLookup_ = std::move(hook); }

  std::vector<std::string> numericAddresses(const std::string& host) const override {
    if (onLookup_) onLookup_(host);
    const auto found = answers_.find(host);
    return found == answers_.end() ? std::vector<std::string>{} : found->second;
  }

 private:
  std::map<std::string, std::vector<std::string>> answers_;
  std::function<void(const std::string&)> onLookup_;
};

}  // namespace kolvex::test
