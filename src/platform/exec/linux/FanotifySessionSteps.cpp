#include "platform/exec/linux/FanotifySessionPrivate.hpp"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/process/linux/PidfdCredentials.hpp"
#include "platform/process/linux/ProcText.hpp"
#include "platform/system/Descriptor.hpp"

namespace kolvex::platform::fanotify {

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t nanoseconds(const timespec& time) {
  return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::optional<ExecCaller> procCaller(int pid) {
  if (pid <= 0) return std::nullopt;
  // The pidfd's information request opens no file at all; the status file where the kernel
  // has none.
  if (const auto uids = pidfd::userIdsOf(pid)) return ExecCaller{uids->real, uids->effective};
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::array<char, 4096> text;
  const ssize_t size = ::read(file.get(), text.data(), text.size());
  if (size <= 0) return std::nullopt;
  const auto uids = proctext::parseStatusUids({text.data(), static_cast<std::size_t>(size)});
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

bool waitFor(pollfd* fds, nfds_t count) {
  for (;;) {
    if (::poll(fds, count, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace kolvex::platform::fanotify
