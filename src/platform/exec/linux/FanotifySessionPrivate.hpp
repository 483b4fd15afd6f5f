#pragma once

#include <poll.h>
#include <sys/fanotify.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/exec/ExecGateDecider.hpp"
#include "platform/exec/linux/FanotifySession.hpp"

// What the files of FanotifySession share and nothing else includes: the small steps of its
// threads. The class is split by thread:
//   FanotifySession.cpp         start, marks, the published identities, stop (the gate's caller)
//   FanotifySessionAnswers.cpp  the answering thread
//   FanotifySessionOpens.cpp    the marks on the block's own program files
//   FanotifySessionWatch.cpp    the watchdog and mount threads, the refusal log
//   FanotifySessionSteps.cpp    the steps below
namespace kolvex::platform::fanotify {

// What the session asks the kernel to hold: the opening of a file for an exec.
inline constexpr std::uint64_t kExecMask = FAN_OPEN_EXEC_PERM;
// What the session asks of the block's own program files: every opening of them, so that a
// loader or a copy cannot read them for their owner.
inline constexpr std::uint64_t kOpenMask = FAN_OPEN_PERM;

// Events whose file the kernel could not open carry the error instead of a descriptor (Linux
// 6.13 on; older headers lack the name). The kernel has refused such an exec itself already.
#ifdef FAN_REPORT_FD_ERROR
inline constexpr unsigned kReportFdError = FAN_REPORT_FD_ERROR;
#else
inline constexpr unsigned kReportFdError = 0x00002000;
#endif

// One event per read: the kernel opens each event's file inside the read, so an open that
// waits holds only its own event, never others already taken into the same read and then left
// unanswered while the read waits. The events carry no extra records.
inline constexpr std::size_t kOneEvent = sizeof(fanotify_event_metadata);

std::int64_t steadyNanoseconds();
std::int64_t nanoseconds(const timespec& time);

// The user IDs of `pid` from /proc. Its status file never waits on the process, even one that
// is in the middle of an exec.
std::optional<ExecCaller> procCaller(int pid);

// Writes the verdict for the event of descriptor `fd` to `group`.
void respond(int group, int fd, std::uint32_t verdict);

// Waits until one of `fds` is ready; false when polling itself fails.
bool waitFor(pollfd* fds, nfds_t count);

}  // namespace kolvex::platform::fanotify
