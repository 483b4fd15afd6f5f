#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "common/Error.hpp"
#include "platform/exec/linux/FanotifyGateOptions.hpp"
#include "platform/exec/linux/FanotifyRefusals.hpp"
#include "platform/system/Descriptor.hpp"

namespace kolvex::platform {

// One period of denial: a fanotify group with its marks and the three threads that serve it; the
// mount thread also writes the answering thread's refusal lines to the log.
// Its threads share ownership, so a thread stuck in a decision can be left behind without
// anything it uses going away. Created, given snapshots and stopped from the service queue.
class FanotifySession : public std::enable_shared_from_this<FanotifySession> {
 public:
  // A running session, or the error that kept it from marking any file system.
  // `tripped` runs on the watchdog thread once it has let everything through.
  static Result<std::shared_ptr<FanotifySession>> start(
      const FanotifyGateOptions& options, std::shared_ptr<const ProgramIdentities> identities,
      std::function<void()> tripped);
  ~FanotifySession();

  // Also marks the snapshot's program files against opening by their owner.
  void publish(std::shared_ptr<const ProgramIdentities> identities);
  // Lets every exec through and ends the threads; a thread that does not end within the bound
  // is left to finish on its own. Returns once the marks are gone.
  void stop();
  // Whether the watchdog let everything through; the session no longer gates then.
  bool tripped() const { return tripped_.load(); }
  // How many file systems (or single mounts) are marked now.
  std::size_t marked() const { return markedCount_.load(); }

 private:
  FanotifySession(const FanotifyGateOptions& options, std::function<void()> tripped);
  Result<void> markAll();
  bool mark(const fanotify::MarkTarget& target);
  bool isMarked(const std::string& device);  // "major:minor"
  // The block's program files, opened by the service and marked for open permission events:
  // replaced from the service queue, marked again by the answering thread after it flushed
  // its file marks.
  struct OpenMarks {
    std::vector<Descriptor> files;
  };
  void markOpens(const ProgramIdentities& identities);
  void remarkOpens();
  void runThreads();

  void answerLoop();
  void answerBatch(const char* events, std::size_t size, ExecGateDecider& decider, int group);
  struct Answer {
    bool deny = false;
    bool forget = false;   // never one of these programs: its later execs need not be asked
    FileKey file;          // of a denied program
    bool opening = false;  // an open of a program file, not an exec
  };
  Answer decide(int fd, int pid, const ProgramIdentities* identities, ExecGateDecider& decider);
  void forget(int fd, const ProgramIdentities* decidedWith);
  void forgetNothing();
  void noteRefusal(const Answer& answer, int fd, int pid);
  void writeRefusals();
  void watchdogLoop();
  void mountLoop();

  // Removes every mark, allows every exec that waits, then closes the group; the descriptor
  // number stays taken (by /dev/null), so a late answer goes nowhere. Closing alone is not
  // enough: a child forked by this process holds the group until its own exec is through, and
  // that exec may be one that waits. Once; any thread.
  void release();
  void allowWaiting();
  void joinOrLeave(std::thread& thread, std::atomic<bool>& finished);

  const FanotifyGateOptions options_;
  const std::function<void()> onTrip_;
  int group_ = -1;           // the fanotify group; the number is closed only by the destructor
  Descriptor wake_;          // an eventfd: readable once the session stops
  Descriptor refusalsKept_;  // an eventfd: readable while refusal lines wait to be written
  fanotify::FanotifyRefusals refusals_;
  std::atomic<std::shared_ptr<const ProgramIdentities>> identities_;
  std::atomic<std::shared_ptr<const OpenMarks>> openMarks_;
  const int ownProcess_;  // whose opens of the program files are the scan's own
  // Steady-clock nanoseconds since which an event has waited for the answering thread: from
  // the moment the group became readable, so a read that waits counts too; 0 when none waits.
  std::atomic<std::int64_t> busySince_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> tripped_ = false;
  std::atomic<bool> released_ = false;
  std::atomic<bool> closed_ = false;
  std::atomic<bool> answerFinished_ = false;
  std::atomic<bool> mountsFinished_ = false;
  std::mutex watchdogMutex_;  // between stop() and the watchdog only
  std::condition_variable watchdogWake_;
  // The events of the batch being answered, by descriptor, -1 once answered: the watchdog
  // allows them when their answer is late.
  static constexpr std::size_t kBatchBytes = 4096;
  std::array<std::atomic<int>, kBatchBytes / 24 + 1> waiting_;
  std::mutex devicesMutex_;  // the mount thread adds, the service queue reads
  std::unordered_set<std::string> markedDevices_;
  std::atomic<std::size_t> markedCount_ = 0;
  // Files left out of events (ignore marks), the answering thread's count. Past the limit they
  // are all taken back, so the kernel memory they hold stays bounded.
  static constexpr std::size_t kForgetLimit = 4096;
  std::size_t forgotten_ = 0;  // the mount thread's, once threads run
  std::thread answer_;
  std::thread watchdog_;
  std::thread mounts_;
};

}  // namespace kolvex::platform
