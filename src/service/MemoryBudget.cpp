/*
 * Counts held bytes per user and in total, and parks the callbacks of those who found no room.
 * Which limit refused a tryTake decides whom the next giveBack wakes: everyone after the total,
 * otherwise that user's own waiters.
 */
#include "service/MemoryBudget.hpp"

#include <utility>

namespace kolvex {

MemoryBudget::MemoryBudget(std::size_t perUserBytes, std::size_t totalBytes)
    : perUser_(perUserBytes), total_(totalBytes) {}

bool MemoryBudget::tryTake(std::uint32_t user, std::size_t bytes) {
  // Others cannot starve a user that holds nothing: its one request always fits.
  if (heldBy(user) == 0 && bytes <= perUser_) {
    // With a share of 10 and a total of 20 already held, a newcomer asking 10 gets it, and held_
    // becomes 30.
    take(user, bytes);
    return true;
  }
  if (held_ + bytes > total_) {
    totalWasFull_ = true;
    return false;
  }
  if (heldBy(user) + bytes > perUser_) return false;
  take(user, bytes);
  return true;
}

void MemoryBudget::take(std::uint32_t user, std::size_t bytes) {
  if (bytes == 0) return;
  heldByUser_[user] += bytes;
  held_ += bytes;
}

void MemoryBudget::giveBack(std::uint32_t user, std::size_t bytes) {
  if (bytes == 0) return;
  if (const auto found = heldByUser_.find(user); found != heldByUser_.end()) {
    // The counts are unsigned, so giving back more than was taken would wrap around.
    found->second -= bytes;
    if (found->second == 0) heldByUser_.erase(found);
  }
  held_ -= bytes;
  if (totalWasFull_) {
    totalWasFull_ = false;
    // Emptied before waking, so each callback runs once and must register again if refused.
    auto everyone = std::exchange(waiting_, {});
    for (auto& [waiter, resumes] : everyone) wake(std::move(resumes));
    return;
  }
  if (const auto found = waiting_.find(user); found != waiting_.end()) {
    auto resumes = std::move(found->second);
    waiting_.erase(found);
    wake(std::move(resumes));
  }
}

void MemoryBudget::waitForRoom(std::uint32_t user, std::function<void()> resume) {
  waiting_[user].push_back(std::move(resume));
}

std::size_t MemoryBudget::heldBy(std::uint32_t user) const {
  const auto found = heldByUser_.find(user);
  return found == heldByUser_.end() ? 0 : found->second;
}

void MemoryBudget::wake(std::vector<std::function<void()>> waiting) {
  for (auto& resume : waiting) resume();
}

}  // namespace kolvex
