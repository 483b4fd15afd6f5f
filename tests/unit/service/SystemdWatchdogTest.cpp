#include "service/SystemdWatchdog.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/TempDir.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;

// A stand-in for the service manager's notification socket, named by the environment as
// systemd names its own.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }

  // The messages that arrive within `span`.
  std::vector<std::string> receive(std::chrono::milliseconds span) {
    std::vector<std::string> messages;
    const auto end = std::chrono::steady_clock::now() + span;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char buffer[256];
      const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
      if (size > 0) messages.emplace_back(buffer, static_cast<std::size_t>(size));
    }
    return messages;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

class SystemdWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(socket_.bound());
    ::setenv("NOTIFY_SOCKET", (dir_.path() / "notify").c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
  }
  void ask(const std::string& microseconds, const std::string& pid) {
    ::setenv("WATCHDOG_USEC", microseconds.c_str(), 1);
    ::setenv("WATCHDOG_PID", pid.c_str(), 1);
  }

  test::TempDir dir_;
  NotifySocket socket_{dir_.path() / "notify"};
};

TEST_F(SystemdWatchdogTest, PingsFourTimesPerIntervalUntilItGoes) {
  ask("400000", std::to_string(::getpid()));
  auto watchdog = SystemdWatchdog::start();
  ASSERT_NE(watchdog, nullptr);
  EXPECT_EQ(::getenv("WATCHDOG_USEC"), nullptr) << "left for the service's tools to see";
  const auto pings = socket_.receive(1000ms);
  // One at once, then every 100 ms; a loaded machine may lose a few, never most of them.
  EXPECT_GE(pings.size(), 5u);
  EXPECT_LE(pings.size(), 12u);
  for (const auto& ping : pings) EXPECT_EQ(ping, "WATCHDOG=1");
  watchdog.reset();
  EXPECT_TRUE(socket_.receive(300ms).empty()) << "pings after the watchdog went";
}

TEST_F(SystemdWatchdogTest, NoThreadWhereTheManagerAskedNothingOfThisProcess) {
  struct Case {
    const char* name;
    const char* microseconds;
    std::string pid;
  };
  const Case cases[] = {
      {"no watchdog", nullptr, ""},
      {"another process's watchdog", "400000", std::to_string(::getpid() + 1)},
      {"an interval of nothing", "0", std::to_string(::getpid())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.microseconds != nullptr) ask(c.microseconds, c.pid);
    EXPECT_EQ(SystemdWatchdog::start(), nullptr);
    EXPECT_TRUE(socket_.receive(150ms).empty());
  }
}

}  // namespace
}  // namespace kolvex
