#include "platform/linux/FanotifySession.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/linux/ProcFields.hpp"

namespace kolvex::platform {
namespace {

constexpr std::uint64_t kExecMask = FAN_OPEN_EXEC_PERM;

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t nanoseconds(const timespec& time) {
  return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The user IDs of `pid` from /proc. Its status file never waits on the process, even one that
// is in the middle of an exec.
std::optional<ExecCaller> procCaller(int pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::array<char, 4096> text;
  const ssize_t size = ::read(file.get(), text.data(), text.size());
  if (size <= 0) return std::nullopt;
  const auto uids = procfs::parseStatusUids({text.data(), static_cast<std::size_t>(size)});
  if (!uids) return std::nullopt;
  return ExecCaller{uids->real, uids->effective};
}

void respond(int group, int fd, std::uint32_t verdict) {
  const fanotify_response response{.fd = fd, .response = verdict};
  ssize_t written;
  do {
    written = ::write(group, &response, sizeof response);
  } while (written < 0 && errno == EINTR);
}

// Waits until one of `fds` is ready; false when polling itself fails.
bool waitFor(pollfd* fds, nfds_t count) {
  for (;;) {
    if (::poll(fds, count, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

FanotifySession::FanotifySession(const FanotifyGateOptions& options, std::function<void()> tripped)
    : options_(options), onTrip_(std::move(tripped)) {
  for (auto& slot : waiting_) slot.store(-1);
}

Result<std::shared_ptr<FanotifySession>> FanotifySession::start(
    const FanotifyGateOptions& options, std::shared_ptr<const ProgramIdentities> identities,
    std::function<void()> tripped) {
  std::shared_ptr<FanotifySession> session(new FanotifySession(options, std::move(tripped)));
  const int group = options.calls.init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK,
                                       O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (group < 0) return fail(posixError(-group, "fanotify_init"));
  session->group_ = group;
  session->wake_ = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!session->wake_.valid()) return fail(posixError(errno, "eventfd"));
  session->identities_.store(std::move(identities));
  // Answers are served before the first mark, so no exec ever waits on an unserved group.
  session->runThreads();
  if (auto marked = session->markAll(); !marked) {
    session->stop();
    return fail(marked.error());
  }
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
  if (markedDevices_.empty()) {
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
  if (markedDevices_.contains(target.device) || !fanotify::isGateableType(target.type)) {
    return true;
  }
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
  markedDevices_.insert(target.device);
  // Marked while the group was being released: take it off again.
  if (released_.load()) allowWaiting();
  return true;
}

void FanotifySession::publish(std::shared_ptr<const ProgramIdentities> identities) {
  identities_.store(std::move(identities));
  // What was left out was judged against the old programs. The count is the answering
  // thread's; it only bounds the marks, and the next flush there resets it.
  ::fanotify_mark(group_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
}

// --- the answering thread ----------------------------------------------------------------

void FanotifySession::answerLoop() {
  ExecGateDecider decider(options_.digest, options_.callerOf ? options_.callerOf : procCaller);
  alignas(fanotify_event_metadata) std::array<char, kBatchBytes> events;
  pollfd fds[] = {{.fd = group_, .events = POLLIN, .revents = 0},
                  {.fd = wake_.get(), .events = POLLIN, .revents = 0}};
  while (!stopping_.load() && !tripped_.load()) {
    if (!waitFor(fds, 2) || fds[1].revents != 0) break;
    const ssize_t size = ::read(group_, events.data(), events.size());
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (size <= 0) break;
    answerBatch(events.data(), static_cast<std::size_t>(size), decider);
  }
  // Whatever ended the loop, nobody answers from here on: every exec must go through.
  release();
  answerFinished_.store(true);
}

void FanotifySession::answerBatch(const char* events, std::size_t size, ExecGateDecider& decider) {
  const auto first = reinterpret_cast<const fanotify_event_metadata*>(events);
  auto length = static_cast<ssize_t>(size);
  std::size_t count = 0;
  for (auto* event = first; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
    if (event->vers != FANOTIFY_METADATA_VERSION) {
      // A layout this code does not know: nothing can be answered safely but by closing.
      release();
      return;
    }
    waiting_[count++].store(event->fd);
  }
  busySince_.store(steadyNanoseconds());
  length = static_cast<ssize_t>(size);
  std::size_t index = 0;
  for (auto* event = first; FAN_EVENT_OK(event, length);
       event = FAN_EVENT_NEXT(event, length), ++index) {
    if (event->fd < 0) continue;
    const std::shared_ptr<const ProgramIdentities> identities = identities_.load();
    Answer answer;
    if ((event->mask & kExecMask) != 0) {
      answer = decide(event->fd, event->pid, identities.get(), decider);
    }
    // Forgotten before the answer, so the exec's next run already finds the mark.
    if (answer.forget && options_.forgetAllowedFiles) forget(event->fd, identities.get());
    respond(group_, event->fd, answer.deny ? FAN_DENY : FAN_ALLOW);
    // Taken off before the close, so the watchdog never answers for a reused number.
    waiting_[index].store(-1);
    ::close(event->fd);
  }
  busySince_.store(0);
}

// Any failure, and anything that throws, allows: the scan and exec events still enforce.
FanotifySession::Answer FanotifySession::decide(int fd, int pid,
                                                const ProgramIdentities* identities,
                                                ExecGateDecider& decider) {
  struct stat status {};
  if (identities == nullptr || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const FileVersion version{
      .file = {.device = status.st_dev, .inode = status.st_ino},
      .size = static_cast<std::uint64_t>(status.st_size),
      .modifiedNanoseconds = nanoseconds(status.st_mtim),
      .changedNanoseconds = nanoseconds(status.st_ctim),
  };
  try {
    switch (decider.match(*identities, version, fd)) {
      case ExecGateDecider::Match::no:
        return {.deny = false, .forget = true};
      case ExecGateDecider::Match::unknown:
        return {};
      case ExecGateDecider::Match::yes:
        return {.deny = decider.shouldDeny(*identities, version, fd, pid), .forget = false};
    }
  } catch (...) {
  }
  return {};
}

// An ignore mark on the file itself: the kernel then lets its execs through without an event,
// so a storm of the same few programs costs one answer each. Writing to the file takes the
// mark off (it does not survive a modification), and a new snapshot takes them all off.
void FanotifySession::forget(int fd, const ProgramIdentities* decidedWith) {
  if (forgotten_ >= kForgetLimit) forgetNothing();
  if (::fanotify_mark(group_, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, kExecMask, fd, nullptr) == 0) {
    ++forgotten_;
  }
  // A snapshot published while this file was judged by the one before: judge it again.
  if (identities_.load().get() != decidedWith) forgetNothing();
}

void FanotifySession::forgetNothing() {
  // Without a mount or file-system flag, a flush takes off the marks of files only.
  ::fanotify_mark(group_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
  forgotten_ = 0;
}

// --- the watchdog ------------------------------------------------------------------------

void FanotifySession::watchdogLoop() {
  const auto bound = std::chrono::nanoseconds(options_.answerBound).count();
  // Four looks per bound: a stalled answer is caught at most a quarter bound late.
  const auto period = options_.answerBound / 4;
  std::unique_lock lock(watchdogMutex_);
  while (!watchdogWake_.wait_for(lock, period, [this] { return stopping_.load(); })) {
    const std::int64_t since = busySince_.load();
    if (since == 0 || steadyNanoseconds() - since <= bound) continue;
    // Said before the execs go on, so whoever sees them through sees the state; logged only
    // after, since a log write may wait.
    tripped_.store(true);
    if (onTrip_) onTrip_();
    release();
    if (options_.log) {
      options_.log->write(Severity::warning,
                          "Kolvex blocker exec denial stopped: an exec waited more than " +
                              std::to_string(options_.answerBound.count()) +
                              " ms for its answer; blocked programs are closed as they start "
                              "until the block ends");
    }
    return;
  }
}

// --- new mounts --------------------------------------------------------------------------

void FanotifySession::mountLoop() {
  const Descriptor table(::open(options_.mountTable.c_str(), O_RDONLY | O_CLOEXEC));
  pollfd fds[] = {{.fd = table.get(), .events = POLLPRI, .revents = 0},
                  {.fd = wake_.get(), .events = POLLIN, .revents = 0}};
  while (table.valid() && !stopping_.load() && !released_.load()) {
    if (!waitFor(fds, 2) || fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLPRI | POLLERR)) == 0) continue;
    for (const fanotify::MarkTarget& target : options_.targets()) mark(target);
  }
  mountsFinished_.store(true);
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
  // Read by the answering thread, not answered yet: that thread still owns the descriptors.
  for (auto& slot : waiting_) {
    if (const int fd = slot.load(); fd >= 0) respond(group_, fd, FAN_ALLOW);
  }
  // Still queued: nobody else will read them.
  alignas(fanotify_event_metadata) std::array<char, kBatchBytes> events;
  ssize_t size;
  while ((size = ::read(group_, events.data(), events.size())) > 0) {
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
