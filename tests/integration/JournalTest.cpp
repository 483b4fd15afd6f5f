// The Linux system log for real: the status line through the service manager's notification
// socket, and a journal entry read off a journal socket of the test's own, in a private mount
// namespace, so that nothing reaches the machine's journal.

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/linux/LinuxFactories.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

// A datagram socket bound at `path`, as the service manager and the journal listen.
int listeningAt(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return -1;
  return fd;
}

std::string receive(int fd) {
  std::array<char, 65536> buffer{};
  const auto size = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  return size > 0 ? std::string(buffer.data(), static_cast<std::size_t>(size)) : std::string();
}

TEST(JournalTest, StatusLineReachesTheServiceManagerOnOneLine) {
  test::TempDir dir;
  const int fd = listeningAt(dir / "notify");
  ASSERT_GE(fd, 0);
  ::setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
  platform::makeSystemLog()->status("Retrying clean-up: remove failed:\nInput/output error");
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(receive(fd), "STATUS=Retrying clean-up: remove failed: Input/output error");
  ::close(fd);
}

// In a child with a private /run: the journal socket there is the test's. The child writes what
// it received to `report`; it exits 77 where it cannot set this up.
[[noreturn]] void logInPrivateRun(int report) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
      ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
    ::_exit(77);
  std::filesystem::create_directories("/run/systemd/journal");
  const int journal = listeningAt("/run/systemd/journal/socket");
  if (journal < 0) ::_exit(77);
  platform::makeSystemLog()->write(
      platform::Severity::notice, "Kolvex blocker exec events unavailable:\nno",
      {{"KOLVEX_BLOCK_OWNER_UID", "1000"}, {"KOLVEX_BLOCK_UNTIL", "2025-01-31T08:06:40Z"}});
  const std::string entry = receive(journal);
  const bool written =
      ::write(report, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  ::_exit(written ? 0 : 1);
}

TEST(JournalTest, EntryCarriesItsPriorityIdentifierAndFields) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) logInPrivateRun(pipe[1]);
  ::close(pipe[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string entry;
  std::array<char, 4096> buffer{};
  for (ssize_t got; (got = ::read(pipe[0], buffer.data(), buffer.size())) > 0;)
    entry.append(buffer.data(), static_cast<std::size_t>(got));
  ::close(pipe[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private /run here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(entry,
            "MESSAGE=Kolvex blocker exec events unavailable: no\n"
            "PRIORITY=5\n"
            "SYSLOG_IDENTIFIER=KolvexBlocker\n"
            "SYSLOG_FACILITY=3\n"
            "KOLVEX_BLOCK_OWNER_UID=1000\n"
            "KOLVEX_BLOCK_UNTIL=2025-01-31T08:06:40Z\n");
}

}  // namespace
}  // namespace kolvex
