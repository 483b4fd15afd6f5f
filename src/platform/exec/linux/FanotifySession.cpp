#include "platform/exec/linux/FanotifySession.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/exec/linux/FanotifySessionPrivate.hpp"

namespace kolvex::platform {

using fanotify::kExecMask;
using fanotify::respond;
using fanotify::steadyNanoseconds;
using fanotify::waitFor;

FanotifySession::FanotifySession(const FanotifyGateOptions& options, std::function<void()> tripped)
    : options_(options),
      onTrip_(std::move(tripped)),
      refusals_(options.refusalLogInterval),
      ownProcess_(::getpid()) {
  for (auto& slot : waiting_) slot.store(-1);
}

Result<std::shared_ptr<FanotifySession>> FanotifySession::start(
    const FanotifyGateOptions& options, std::shared_ptr<const ProgramIdentities> identities,
    std::function<void()> tripped) {
  std::shared_ptr<FanotifySession> session(new FanotifySession(options, std::move(tripped)));
  // The kernel opens each event's file inside the answering thread's read of the group. Without
  // O_NONBLOCK that open waits out a lease on the file (45 s by default), holding every exec
  // behind it; with it, a leased file fails at once and the kernel refuses that one exec itself.
  // Where the kernel can say so, the event then arrives with the error in place of a descriptor.
  constexpr unsigned kGroupFlags = FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK;
  constexpr unsigned kEventFlags = O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK;
  int group = options.calls.init(kGroupFlags | fanotify::kReportFdError, kEventFlags);
  if (group == -EINVAL) group = options.calls.init(kGroupFlags, kEventFlags);
  if (group < 0) return fail(posixError(-group, "fanotify_init"));
  session->group_ = group;
  session->wake_ = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  session->refusalsKept_ = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!session->wake_.valid() || !session->refusalsKept_.valid()) {
    return fail(posixError(errno, "eventfd"));
  }
  const ProgramIdentities& first = *identities;
  session->identities_.store(std::move(identities));
  // Answers are served before the first mark, so no exec ever waits on an unserved group.
  session->runThreads();
  if (auto marked = session->markAll(); !marked) {
    session->stop();
    return fail(marked.error());
  }
  session->markOpens(first);
  return session;
}

FanotifySession::~FanotifySession() {
  if (group_ >= 0 && !closed_.load()) ::close(group_);
}

void FanotifySession::runThreads() {
  auto self = shared_from_this();
  answer_ = std::thread([self] { self->answerLoop(); });
  watchdog_ = std::thread([self] { self->watchdogLoop(); });
}

Result<void> FanotifySession::markAll() {
  const std::vector<fanotify::MarkTarget> targets = options_.targets();
  int lastError = ENOENT;
  for (const fanotify::MarkTarget& target : targets) {
    if (!mark(target)) lastError = errno;
  }
  if (markedCount_.load() == 0) {
    return fail(posixError(lastError,
                           "fanotify_mark of " + std::to_string(targets.size()) + " file systems"));
  }
  auto self = shared_from_this();
  mounts_ = std::thread([self] { self->mountLoop(); });
  return {};
}

// The whole file system where the kernel allows it, so that execs through any of its mounts,
// in any mount namespace, are seen; the one mount otherwise. Sets errno when both fail.
bool FanotifySession::mark(const fanotify::MarkTarget& target) {
  if (isMarked(target.device) || !fanotify::isGateableType(target.type)) return true;
  int result = options_.calls.mark(group_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kExecMask,
                                   target.path.c_str());
  if (result < 0 && result != -EPERM && result != -ENOENT && result != -ENOTDIR) {
    result =
        options_.calls.mark(group_, FAN_MARK_ADD | FAN_MARK_MOUNT, kExecMask, target.path.c_str());
  }
  if (result < 0) {
    errno = -result;
    return false;
  }
  {
    std::lock_guard lock(devicesMutex_);
    markedDevices_.insert(target.device);
    markedCount_.store(markedDevices_.size());
  }
  // Marked while the group was being released: take it off again.
  if (released_.load()) allowWaiting();
  return true;
}

bool FanotifySession::isMarked(const std::string& device) {
  std::lock_guard lock(devicesMutex_);
  return markedDevices_.contains(device);
}

void FanotifySession::publish(std::shared_ptr<const ProgramIdentities> identities) {
  const std::shared_ptr<const ProgramIdentities> kept = identities;
  identities_.store(std::move(identities));
  // What was left out was judged against the old programs. The count is the answering
  // thread's; it only bounds the marks, and the next flush there resets it. The flush takes
  // the old program files' marks too.
  ::fanotify_mark(group_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
  if (kept) markOpens(*kept);
}

// --- the end -----------------------------------------------------------------------------

void FanotifySession::release() {
  if (released_.exchange(true)) return;
  allowWaiting();
  const Descriptor nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!nothing.valid() || ::dup2(nothing.get(), group_) < 0) {
    // Without a stand-in the number may be reused by another file before a late answer is
    // written to it; closing is still what lets every exec through.
    closed_.store(true);
    ::close(group_);
  }
}

void FanotifySession::allowWaiting() {
  ::fanotify_mark(group_, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
  ::fanotify_mark(group_, FAN_MARK_FLUSH | FAN_MARK_MOUNT, 0, AT_FDCWD, nullptr);
  ::fanotify_mark(group_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
  // Read by the answering thread, not answered yet: that thread still owns the descriptors.
  for (auto& slot : waiting_) {
    if (const int fd = slot.load(); fd >= 0) respond(group_, fd, FAN_ALLOW);
  }
  // Still queued: nobody else will read them.
  alignas(fanotify_event_metadata) std::array<char, kBatchBytes> events;
  ssize_t size;
  while ((size = ::read(group_, events.data(), fanotify::kOneEvent)) > 0) {
    for (auto* event = reinterpret_cast<const fanotify_event_metadata*>(events.data());
         FAN_EVENT_OK(event, size); event = FAN_EVENT_NEXT(event, size)) {
      if (event->fd < 0) continue;
      respond(group_, event->fd, FAN_ALLOW);
      ::close(event->fd);
    }
  }
}

void FanotifySession::stop() {
  stopping_.store(true);
  if (wake_.valid()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
  { std::lock_guard lock(watchdogMutex_); }
  watchdogWake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  joinOrLeave(answer_, answerFinished_);
  joinOrLeave(mounts_, mountsFinished_);
  release();
  // The last refusals; a mount thread left behind takes its own lines, never the same ones.
  writeRefusals();
}

void FanotifySession::joinOrLeave(std::thread& thread, std::atomic<bool>& finished) {
  if (!thread.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + 2 * options_.answerBound;
  while (!finished.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (finished.load()) {
    thread.join();
  } else {
    // Stuck in a decision or a mark: it holds its own share of the session and ends later.
    release();
    thread.detach();
  }
}

}  // namespace kolvex::platform
