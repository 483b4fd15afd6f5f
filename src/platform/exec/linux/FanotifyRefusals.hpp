#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/process/ProgramIdentity.hpp"
#include "platform/system/SystemLog.hpp"

namespace kolvex::platform::fanotify {

// One log entry, its text and fields made where the refusal happened.
struct RefusalLine {
  std::string message;
  std::vector<LogField> fields;
};

// The refusals worth a line in the journal: one per program per interval, so that a script
// retrying a blocked program in a loop cannot flood the log. The answering thread decides and
// keeps the line; another thread writes it, so no answer ever waits on the journal.
class FanotifyRefusals {
 public:
  // Lines kept and not yet written, past which more are dropped: a burst of refusals of many
  // different programs must not grow the service without bound.
  static constexpr std::size_t kPendingLimit = 64;

  explicit FanotifyRefusals(std::chrono::nanoseconds interval) : interval_(interval) {}

  // Answering thread: whether a refusal of `file` at `now` (steady nanoseconds) gets a line;
  // refusals to open a program and to run it are counted apart.
  bool due(const FileKey& file, bool opening, std::int64_t now);
  // Answering thread: keeps a line for the writer; false when too many wait already.
  bool keep(RefusalLine line);
  // Any thread: the kept lines, in order, taken out.
  std::vector<RefusalLine> take();

  // The line for a refusal to `verb` ("run", "open") `program` (as the service's mount table
  // names it) for `uid`.
  static RefusalLine lineFor(const std::string& verb, const std::string& program, std::uint32_t uid,
                             std::chrono::nanoseconds interval);

 private:
  const std::chrono::nanoseconds interval_;
  // When each program was last logged; the answering thread's. Pruned of old entries when it
  // grows, so it holds at most the programs refused within one interval, plus a few.
  struct Key {
    FileKey file;
    bool opening = false;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return FileKeyHash{}(key.file) ^ key.opening; }
  };
  std::unordered_map<Key, std::int64_t, KeyHash> lastLogged_;
  std::mutex mutex_;  // guards pending_ only, held for a push or a swap
  std::vector<RefusalLine> pending_;
};

}  // namespace kolvex::platform::fanotify
