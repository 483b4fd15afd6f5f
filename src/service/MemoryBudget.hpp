#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace kolvex {

// The bytes the transport holds for its clients, per user (peer uid) across all of that
// user's connections and in total: the kept payloads of requests being read or waiting for
// their replies, and replies not yet written. A connection that finds no room stops reading
// and waits; the peer's further bytes stay in its socket, and nothing is lost.
//
// I/O thread only, like the connections that use it.
class MemoryBudget {
 public:
  // Room for some sixteen full-size starts per user: far more than a client waits on at once.
  static constexpr std::size_t kPerUserBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kTotalBytes = 64 * 1024 * 1024;

  MemoryBudget(std::size_t perUserBytes = kPerUserBytes, std::size_t totalBytes = kTotalBytes);

  // Takes `bytes` for `user` when both the user's share and the total stay within their
  // limits, or when the user holds nothing yet, so that users who fill the total cannot
  // starve another one (the total may then be passed by one request per such user);
  // otherwise takes nothing.
  bool tryTake(std::uint32_t user, std::size_t bytes);
  // Takes `bytes` whatever the limits, for what already exists (a reply the service made).
  void take(std::uint32_t user, std::size_t bytes);
  // Gives bytes back and wakes those waiting for the room they make.
  void giveBack(std::uint32_t user, std::size_t bytes);
  // `resume` runs once, from a later giveBack of `user`, or of anyone when the total was
  // what stood in the way. It must not call back into the budget before returning: post.
  void waitForRoom(std::uint32_t user, std::function<void()> resume);

  std::size_t heldBy(std::uint32_t user) const;
  std::size_t held() const { return held_; }

 private:
  void wake(std::vector<std::function<void()>> waiting);

  std::size_t perUser_;
  std::size_t total_;
  std::size_t held_ = 0;
  bool totalWasFull_ = false;
  std::unordered_map<std::uint32_t, std::size_t> heldByUser_;
  std::unordered_map<std::uint32_t, std::vector<std::function<void()>>> waiting_;
};

}  // namespace kolvex
