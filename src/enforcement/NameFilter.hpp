#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "enforcement/ConnectionVerdict.hpp"
#include "platform/network/ConnectionQueue.hpp"

namespace kolvex {

// The names the connection queue refuses: those of the block in force. Set on the serial queue
// whenever the block's network part is applied or removed, read on the connection queue's
// thread for each connection; each connection is judged with one list, never a mix.
class NameFilter {
 public:
  // Registers with `queue` (nothing: a platform without one) until destroyed.
  explicit NameFilter(std::shared_ptr<platform::ConnectionQueue> queue);
  ~NameFilter();
  NameFilter(const NameFilter&) = delete;
  NameFilter& operator=(const NameFilter&) = delete;

  // The block's websites in normal form; empty: nothing is refused by name.
  void setBlockedNames(std::vector<std::string> normalDomains);

  platform::QueueVerdict judge(std::span<const std::uint8_t> firstBytes, bool toBlockedAddress,
                               bool complete) const;

 private:
  std::shared_ptr<const BlockedNames> names() const;

  const std::shared_ptr<platform::ConnectionQueue> queue_;
  mutable std::mutex mutex_;
  std::shared_ptr<const BlockedNames> names_;  // under mutex_
};

}  // namespace kolvex
