#include "enforcement/NameFilter.hpp"

#include <utility>

namespace kolvex {

NameFilter::NameFilter(std::shared_ptr<platform::ConnectionQueue> queue)
    : queue_(std::move(queue)),
      names_(std::make_shared<const BlockedNames>(std::vector<std::string>{})) {
  if (queue_) {
    queue_->setJudge([this](std::span<const std::uint8_t> bytes, bool toBlocked, bool complete) {
      return judge(bytes, toBlocked, complete);
    });
  }
}

NameFilter::~NameFilter() {
  if (queue_) queue_->setJudge(nullptr);
}

void NameFilter::setBlockedNames(std::vector<std::string> normalDomains) {
  auto names = std::make_shared<const BlockedNames>(std::move(normalDomains));
  const std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

std::shared_ptr<const BlockedNames> NameFilter::names() const {
  const std::lock_guard lock(mutex_);
  return names_;
}

platform::QueueVerdict NameFilter::judge(std::span<const std::uint8_t> firstBytes,
                                         bool toBlockedAddress, bool complete) const {
  const auto names = this->names();
  switch (judgeConnection(*names, firstBytes, toBlockedAddress, complete)) {
    case ConnectionVerdict::wait:
      // Held bytes that the server must answer first would stall the connection unread.
      return !complete && clientAwaitsServer(firstBytes) ? platform::QueueVerdict::pass
                                                         : platform::QueueVerdict::wait;
    case ConnectionVerdict::accept:
      return platform::QueueVerdict::accept;
    case ConnectionVerdict::refuse:
      return platform::QueueVerdict::refuse;
  }
  return platform::QueueVerdict::refuse;
}

}  // namespace kolvex
