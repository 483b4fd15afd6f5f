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
using fanotify::kOpenMask;
using fanotify::nanoseconds;
using fanotify::procCaller;
using fanotify::respond;
using fanotify::steadyNanoseconds;
using fanotify::waitFor;

// --- the answering thread ----------------------------------------------------------------

void FanotifySession::answerLoop() {
  ExecGateDecider decider(options_.digest, options_.callerOf ? options_.callerOf : procCaller);
  alignas(fanotify_event_metadata) std::array<char, kBatchBytes> events;
  // The thread's own reference to the group. A read that waited past the watchdog (the kernel's
  // open of a file on a stalled FUSE mount) returns an event after the group's number was given
  // to /dev/null; its answer must still reach the group, or the exec waits for ever: the
  // process that runs it may be a child forked before that exec, holding the group itself.
  const Descriptor group(::fcntl(group_, F_DUPFD_CLOEXEC, 0));
  if (!group.valid()) {
    release();
    answerFinished_.store(true);
    return;
  }
  pollfd fds[] = {{.fd = group.get(), .events = POLLIN, .revents = 0},
                  {.fd = wake_.get(), .events = POLLIN, .revents = 0}};
  while (!stopping_.load() && !tripped_.load()) {
    if (!waitFor(fds, 2) || fds[1].revents != 0) break;
    // The clock starts once an event waits, before the read: the kernel opens the event's file
    // inside the read, and an open that waits (a FUSE server that never answers) must trip the
    // watchdog like a late answer.
    busySince_.store(steadyNanoseconds());
    const ssize_t size = ::read(group.get(), events.data(), fanotify::kOneEvent);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) {
      busySince_.store(0);
      continue;
    }
    if (size <= 0) break;
    answerBatch(events.data(), static_cast<std::size_t>(size), decider, group.get());
  }
  // Whatever ended the loop, nobody answers from here on: every exec must go through.
  release();
  answerFinished_.store(true);
}

void FanotifySession::answerBatch(const char* events, std::size_t size, ExecGateDecider& decider,
                                  int group) {
  const auto first = reinterpret_cast<const fanotify_event_metadata*>(events);
  auto length = static_cast<ssize_t>(size);
  std::size_t count = 0;
  for (auto* event = first; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
    if (event->vers != FANOTIFY_METADATA_VERSION) {
      // A layout this code does not know: nothing can be answered safely but by closing.
      release();
      busySince_.store(0);
      return;
    }
    waiting_[count++].store(event->fd);
  }
  length = static_cast<ssize_t>(size);
  std::size_t index = 0;
  for (auto* event = first; FAN_EVENT_OK(event, length);
       event = FAN_EVENT_NEXT(event, length), ++index) {
    // A file the kernel could not open at once (leased, say): it refused that exec itself.
    if (event->fd < 0) continue;
    const std::shared_ptr<const ProgramIdentities> identities = identities_.load();
    Answer answer;
    // The service's own opens (its scan reads the programs of the block's processes) are
    // allowed without a decision.
    if (event->pid != ownProcess_ && (event->mask & (kExecMask | kOpenMask)) != 0) {
      answer = decide(event->fd, event->pid, identities.get(), decider);
      if ((event->mask & kExecMask) == 0) {
        answer.forget = false;  // one of the block's own file marks: never left out
        answer.opening = true;
      }
    }
    // Forgotten before the answer, so the exec's next run already finds the mark.
    if (answer.forget && options_.forgetAllowedFiles) forget(event->fd, identities.get());
    respond(group, event->fd, answer.deny ? FAN_DENY : FAN_ALLOW);
    // After the answer: the line's path and user cost reads the exec need not wait for.
    if (answer.deny) noteRefusal(answer, event->fd, event->pid);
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
        return {.deny = false, .forget = true, .file = {}};
      case ExecGateDecider::Match::unknown:
        return {};
      case ExecGateDecider::Match::yes:
        return {.deny = decider.shouldDeny(*identities, version, fd, pid),
                .forget = false,
                .file = version.file};
    }
  } catch (...) {
  }
  return {};
}

// Keeps a line for the journal when this program's last one is old enough; the mount thread
// writes it.
void FanotifySession::noteRefusal(const Answer& answer, int fd, int pid) {
  if (!options_.log || !refusals_.due(answer.file, answer.opening, steadyNanoseconds())) return;
  std::array<char, 4096> path{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), path.data(), path.size() - 1);
  const std::string program = size > 0 ? std::string(path.data(), std::size_t(size)) : "a program";
  const auto caller = (options_.callerOf ? options_.callerOf : procCaller)(pid);
  // The process may be gone already; the refusal was its owner's, or it would not be one.
  const std::uint32_t uid = caller ? caller->real : identities_.load()->owner;
  if (!refusals_.keep(fanotify::FanotifyRefusals::lineFor(answer.opening ? "open" : "run", program,
                                                          uid, options_.refusalLogInterval))) {
    return;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(refusalsKept_.get(), &one, sizeof one);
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
  // The flush took the program files' marks too.
  remarkOpens();
}

}  // namespace kolvex::platform
