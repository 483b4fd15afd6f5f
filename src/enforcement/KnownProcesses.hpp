#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace kolvex {

// What the scan found out about each process instance, kept for as long as nothing says it
// changed, so that a scan in the steady state of a block looks at little more than the listing
// of the processes, whose mark of each instance says it is the one kept. Only what exec and
// user-ID reports would tell about is kept:
// an entry holds while reports are followed and none came for its process; a report, a loss of
// reports or another instance at the ID makes the scan read the process again. Not thread-safe:
// used only from the service queue.
class KnownProcesses {
 public:
  // What a full look at a process found. Only outcomes that stay true until the process
  // starts another program or changes its user IDs are kept.
  enum class Kind {
    shownAsOthers,  // /proc shows it as another user's, which the scan passes over
    notOwners,      // its user IDs are no ones the owner controls
    ownersApart,    // the owner's, and no part of the block
  };

  // The start time that names the instance for good.
  struct Start {
    std::uint64_t seconds = 0;
    std::uint64_t microseconds = 0;
    bool operator==(const Start&) const = default;
  };

  // The answer of `find`: what is known of the instance behind the mark, or that it must be
  // read; or that the mark changed and only the start time can tell whether it is the same.
  struct Found {
    std::optional<Kind> kind;
    bool startNeeded = false;
  };

  // A process read again within this long after its program started may still change what a
  // report would not tell: a launcher moves it into its application's scope, Wine maps the
  // game's program and writes its command line. Until then it is read at every scan.
  static constexpr double kSettleSeconds = 3.0;

  // Whether reports of program starts and user-ID changes arrive. Entries are made only while
  // they do; starting to follow forgets what was kept, since changes may have gone unreported.
  void follow(bool following);
  bool following() const { return following_; }

  // Process `pid` started a program or changed its user IDs: it is read again.
  void changed(int pid) { entries_.erase(pid); }
  // Reports were lost: every process is read again.
  void lost() { entries_.clear(); }
  void clear() { entries_.clear(); }

  // A scan looks up every process it visits between these two; a complete scan forgets the
  // entries it did not visit, whose processes are gone or are no longer the owner's or root's.
  void beginScan() { ++scan_; }
  void endScan(bool complete);

  // What is kept for the process at `pid` shown with mark `instance`, at time `now`.
  Found find(int pid, std::uint64_t instance, double now);
  // The mark changed for an instance that started at `start`: whether it is the one kept.
  // Then its mark is updated; otherwise the entry is dropped. One shown as another user's was
  // kept without its start time, so a changed mark drops it.
  bool sameInstance(int pid, std::uint64_t instance, Start start);
  // Keeps what a full look at the instance found at time `now`.
  void remember(int pid, std::uint64_t instance, Start start, Kind kind, double now);
  // Keeps that the instance is shown as another user's; its start time is not read for that.
  void rememberShownAsOthers(int pid, std::uint64_t instance, double now) {
    remember(pid, instance, {}, Kind::shownAsOthers, now);
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t instance = 0;
    Start start;
    Kind kind = Kind::notOwners;
    double since = 0;        // when it was first read as this instance, after its last report
    std::uint64_t scan = 0;  // the last scan that visited it
  };

  bool following_ = false;
  std::uint64_t scan_ = 0;
  std::unordered_map<int, Entry> entries_;
};

}  // namespace kolvex
