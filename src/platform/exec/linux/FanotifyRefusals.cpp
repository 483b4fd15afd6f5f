#include "platform/exec/linux/FanotifyRefusals.hpp"

#include <utility>

namespace kolvex::platform::fanotify {
namespace {

constexpr std::size_t kPruneAbove = 1024;

}  // namespace

bool FanotifyRefusals::due(const FileKey& file, bool opening, std::int64_t now) {
  const std::int64_t interval = interval_.count();
  const Key key{.file = file, .opening = opening};
  if (const auto found = lastLogged_.find(key); found != lastLogged_.end()) {
    if (now - found->second < interval) return false;
    found->second = now;
    return true;
  }
  if (lastLogged_.size() >= kPruneAbove) {
    std::erase_if(lastLogged_, [&](const auto& entry) { return now - entry.second >= interval; });
  }
  // Still full of programs refused within the interval: their lines would be dropped anyway.
  if (lastLogged_.size() >= kPruneAbove) return false;
  lastLogged_.emplace(key, now);
  return true;
}

bool FanotifyRefusals::keep(RefusalLine line) {
  std::lock_guard lock(mutex_);
  if (pending_.size() >= kPendingLimit) return false;
  pending_.push_back(std::move(line));
  return true;
}

std::vector<RefusalLine> FanotifyRefusals::take() {
  std::vector<RefusalLine> taken;
  std::lock_guard lock(mutex_);
  taken.swap(pending_);
  return taken;
}

RefusalLine FanotifyRefusals::lineFor(const std::string& verb, const std::string& program,
                                      std::uint32_t uid, std::chrono::nanoseconds interval) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval).count();
  return {
      .message = "Kolvex blocker refused to " + verb + " " + program + " for uid " +
                 std::to_string(uid) + " (exec denial; further refusals of this program within " +
                 std::to_string(seconds) + " s are not logged)",
      .fields = {{"KOLVEX_EXEC_DENIAL", "refused"},
                 {"KOLVEX_EXEC_PROGRAM", program},
                 {"KOLVEX_EXEC_UID", std::to_string(uid)}},
  };
}

}  // namespace kolvex::platform::fanotify
