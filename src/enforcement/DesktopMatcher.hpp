#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commitment/FocusCommitment.hpp"
#include "platform/DesktopEntryReader.hpp"
#include "platform/ProcessTable.hpp"

namespace kolvex {

// Tells whether a process belongs to one of a block's desktop applications: the unit of its
// control group names the application, its executable is the application's program or lies
// in the program's own directory, or it runs the application's script. Protection follows
// the process's own executable, never its unit. Not thread-safe: used from the service queue.
class DesktopMatcher {
 public:
  // Reads the entries of `applications` once for `owner`, and the programs of the protected
  // applications; later calls with the same list and owner keep what was read.
  void prepare(const platform::DesktopEntryReader& reader,
               const std::vector<FocusApplication>& applications, std::uint32_t owner);
  void clear();

  // Whether anything is blocked through desktop entries.
  bool active() const { return !desktopIds_.empty(); }

  // Whether the executable is protected: a protected application's program, or under a
  // protected location.
  bool isProtectedExecutable(std::string_view executable) const;

  // Whether process `pid`, which runs `executable`, belongs to a blocked desktop application.
  bool matches(platform::ProcessTable& processes, int pid, std::string_view executable) const;

 private:
  void addProtectedPrograms(const platform::DesktopEntryReader& reader, std::uint32_t owner);

  std::vector<std::string> preparedFor_;
  std::uint32_t preparedOwner_ = 0;
  std::unordered_set<std::string> desktopIds_;  // flatpak IDs included
  std::unordered_set<std::string> snaps_;
  std::unordered_set<std::string> programs_;
  std::unordered_set<std::string> programDirectories_;
  std::unordered_set<std::string> scripts_;
  std::unordered_set<std::string> protectedPrograms_;
};

}  // namespace kolvex
