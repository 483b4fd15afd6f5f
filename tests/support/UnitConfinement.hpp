/*
 * Lets a test run code under the capability limits of the service unit. unitCapabilities turns the
 * unit's names into kernel capability numbers, and runWithCapabilities forks a child, confines it
 * to those numbers and calls the test body there. Confinement can't be undone within a process, so
 * it happens in the child; only the body's text comes back, through a pipe, and changes the body
 * makes in memory are lost to the test.
 */
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/BuildPaths.hpp"

namespace kolvex::test {

// The capabilities named by the CapabilityBoundingSet= line of the shipped service unit, read
// from the unit file itself so that a change to the unit changes what the tests run under.
// Nothing when the line is missing or names a capability this table does not know.
inline std::optional<std::vector<int>> unitCapabilities(
    const std::string& unitFile = KOLVEX_SOURCE_DIR "/packaging/kolvex-blocker.service") {
  // A name's position is its kernel capability number, from CAP_CHOWN at 0 to
  // CAP_CHECKPOINT_RESTORE at 40, so the order must not change and new names go at the end.
  static constexpr std::array<std::string_view, 41> kNames = {"CAP_CHOWN",
                                                              "CAP_DAC_OVERRIDE",
                                                              "CAP_DAC_READ_SEARCH",
                                                              "CAP_FOWNER",
                                                              "CAP_FSETID",
                                                              "CAP_KILL",
                                                              "CAP_SETGID",
                                                              "CAP_SETUID",
                                                              "CAP_SETPCAP",
                                                              "CAP_LINUX_IMMUTABLE",
                                                              "CAP_NET_BIND_SERVICE",
                                                              "CAP_NET_BROADCAST",
                                                              "CAP_NET_ADMIN",
                                                              "CAP_NET_RAW",
                                                              "CAP_IPC_LOCK",
                                                              "CAP_IPC_OWNER",
                                                              "CAP_SYS_MODULE",
                                                              "CAP_SYS_RAWIO",
                                                              "CAP_SYS_CHROOT",
                                                              "CAP_SYS_PTRACE",
                                                              "CAP_SYS_PACCT",
                                                              "CAP_SYS_ADMIN",
                                                              "CAP_SYS_BOOT",
                                                              "CAP_SYS_NICE",
                                                              "CAP_SYS_RESOURCE",
                                                              "CAP_SYS_TIME",
                                                              "CAP_SYS_TTY_CONFIG",
                                                              "CAP_MKNOD",
                                                              "CAP_LEASE",
                                                              "CAP_AUDIT_WRITE",
                                                              "CAP_AUDIT_CONTROL",
                                                              "CAP_SETFCAP",
                                                              "CAP_MAC_OVERRIDE",
                                                              "CAP_MAC_ADMIN",
                                                              "CAP_SYSLOG",
                                                              "CAP_WAKE_ALARM",
                                                              "CAP_BLOCK_SUSPEND",
                                                              "CAP_AUDIT_READ",
                                                              "CAP_PERFMON",
                                                              "CAP_BPF",
                                                              "CAP_CHECKPOINT_RESTORE"};
  std::ifstream unit(unitFile);
  constexpr std::string_view kKey = "CapabilityBoundingSet=";
  for (std::string line; std::getline(unit, line);) {
    // The key must start the line, so a commented or indented setting doesn't count. The first
    // match decides the result.
    if (!line.starts_with(kKey)) continue;
    std::istringstream names(line.substr(kKey.size()));
    // Stays empty when nothing follows the equals sign, which gives an empty list rather than no
    // result: a child confined to no capabilities at all.
    std::vector<int> capabilities;
    for (std::string name; names >> name;) {
      int found = -1;
      for (std::size_t number = 0; number < kNames.size(); ++number) {
        if (kNames[number] == name) found = static_cast<int>(number);
      }
      if (found < 0) return std::nullopt;
      capabilities.push_back(found);
    }
    return capabilities;
  }
  return std::nullopt;
}

// Runs `body` in a child process that holds exactly `capabilities` (bounding, permitted and
// effective sets) with no new privileges, as the service unit runs the service. `body`
// returns an empty text for success or a description of what went wrong; the result is that
// text, or a description of how the child failed.
inline std::string runWithCapabilities(const std::vector<int>& capabilities,
                                       const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(channel[0]);
    std::string outcome;
    std::uint64_t kept = 0;
    // One bit per capability number: {0, 21} gives 0x200001. The 64-bit one matters, as numbers
    // from 32 up would not fit in an int shift.
    for (const int capability : capabilities) kept |= std::uint64_t{1} << capability;
    for (int capability = 0; capability < 64; ++capability) {
      // PR_CAPBSET_READ returns 1 only for a capability still in the bounding set; for numbers the
      // kernel doesn't know it fails, so the loop can run to 63 on any kernel. Dropping needs
      // CAP_SETPCAP, so this must come before capset, which may take that capability away.
      if ((kept >> capability & 1) == 0 && ::prctl(PR_CAPBSET_READ, capability) == 1 &&
          ::prctl(PR_CAPBSET_DROP, capability) != 0) {
        outcome = "cannot drop capability " + std::to_string(capability);
      }
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    for (int half = 0; half < 2; ++half) {
      // Version 3 of the interface splits each set into two 32-bit words. CAP_BPF, number 39,
      // becomes bit 7 of data[1]. The inheritable sets stay zero.
      data[half].effective = data[half].permitted = static_cast<std::uint32_t>(kept >> (32 * half));
    }
    // capset can't add to the permitted set, so the caller must already hold every listed
    // capability; otherwise this fails and the body isn't run.
    if (outcome.empty() && ::syscall(SYS_capset, &header, data) != 0) outcome = "capset failed";
    if (outcome.empty() && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
      outcome = "no_new_privs failed";
    }
    // Runs only when each confinement step succeeded, so a body never reports success with more
    // rights than asked for.
    if (outcome.empty()) outcome = body();
    // Success is an empty text, so nothing is written and the parent just sees end of file.
    // Leaving by _exit then skips the exit handlers and stream buffers copied from the parent.
    [[maybe_unused]] const auto written = ::write(channel[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string outcome;
  char buffer[4096];
  // Reads until end of file, which comes only once every write end is closed, the parent's own
  // included. Draining the pipe before waiting matters too: a child with a text larger than the
  // pipe holds would block in write while the parent waited for its exit.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    outcome.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal or ended early by the body may leave an empty text, which would
  // pass for success, so the exit status is checked first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the confined child did not finish";
  return outcome;
}

}  // namespace kolvex::test
