#pragma once

#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/linux/FanotifyMounts.hpp"

namespace kolvex::test {

// The one file system a test host's exec gate may mark: a tmpfs that the sandbox mounted itself,
// in its own mount namespace, under a source name made up for this run. A mark reaches every
// mount of a file system, so a mark on anything the machine shares with the sandbox would gate
// the machine's execs; whatever fails a check below is never marked.
struct SandboxTmpfs {
  std::string mountPoint;  // absolute, without spaces or backslashes
  std::string source;      // the name the sandbox gave the mount, unique to the run
};

namespace sandbox_gate {

inline std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  for (auto word : std::views::split(line, ' ')) {
    if (!word.empty()) result.emplace_back(word.begin(), word.end());
  }
  return result;
}

}  // namespace sandbox_gate

// What `mountTable` (the form of /proc/self/mountinfo) shows of `tmpfs`, when the mount on top
// of its mount point is the whole of a tmpfs of that source that no other mount reaches and that
// neither sends mounts to nor receives them from another namespace; why not otherwise.
inline std::expected<platform::fanotify::MarkTarget, std::string> sandboxTmpfsIn(
    std::string_view mountTable, const SandboxTmpfs& tmpfs) {
  using sandbox_gate::words;
  if (!tmpfs.mountPoint.starts_with('/') ||
      tmpfs.mountPoint.find_first_of(" \t\n\\") != std::string::npos) {
    return std::unexpected("not a plain absolute mount point: " + tmpfs.mountPoint);
  }
  if (tmpfs.source.size() < 8) return std::unexpected("too common a source name: " + tmpfs.source);
  // "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS"
  std::vector<std::vector<std::string_view>> mounts;
  for (auto range : std::views::split(mountTable, '\n')) {
    auto fields = words(std::string_view(range.begin(), range.end()));
    const auto separator = std::ranges::find(fields, "-");
    if (separator - fields.begin() >= 6 && fields.end() - separator >= 3) {
      mounts.push_back(std::move(fields));
    }
  }
  const auto top = std::ranges::find_if(mounts | std::views::reverse, [&](const auto& fields) {
    return fields[4] == tmpfs.mountPoint;
  });
  if (top == (mounts | std::views::reverse).end()) {
    return std::unexpected("nothing is mounted at " + tmpfs.mountPoint);
  }
  const auto& fields = *top;
  const auto separator = std::ranges::find(fields, "-");
  if (*(separator + 1) != "tmpfs") {
    return std::unexpected(tmpfs.mountPoint + " is a " + std::string(*(separator + 1)) +
                           ", not a tmpfs");
  }
  if (*(separator + 2) != tmpfs.source) {
    return std::unexpected(tmpfs.mountPoint + " is not the sandbox's tmpfs " + tmpfs.source);
  }
  if (fields[3] != "/") return std::unexpected(tmpfs.mountPoint + " is a part of a tmpfs");
  if (std::any_of(fields.begin() + 6, separator, [](std::string_view tag) {
        return tag.starts_with("shared:") || tag.starts_with("master:");
      })) {
    return std::unexpected(tmpfs.mountPoint + " propagates to or from another namespace");
  }
  const std::string_view device = fields[2];
  if (std::ranges::count_if(mounts, [&](const auto& other) { return other[2] == device; }) != 1) {
    return std::unexpected(tmpfs.mountPoint + " shares its file system with another mount");
  }
  return platform::fanotify::MarkTarget{tmpfs.mountPoint, std::string(device), "tmpfs"};
}

// The checks above on this process's mount table, and that the file system is a tmpfs as the
// kernel reports it and this process is not in `outerNamespace`, the mount namespace the sandbox
// was made from (the link text of /proc/self/ns/mnt there).
inline std::expected<platform::fanotify::MarkTarget, std::string> sandboxTmpfs(
    const SandboxTmpfs& tmpfs, const std::string& outerNamespace) {
  std::error_code error;
  const auto own = std::filesystem::read_symlink("/proc/self/ns/mnt", error).string();
  if (error || !outerNamespace.starts_with("mnt:[") || own == outerNamespace) {
    return std::unexpected("not in a mount namespace of the sandbox's own (this one: " + own +
                           ", outside: " + outerNamespace + ")");
  }
  struct statfs info {};
  constexpr decltype(info.f_type) kTmpfsMagic = 0x01021994;
  if (::statfs(tmpfs.mountPoint.c_str(), &info) != 0 || info.f_type != kTmpfsMagic) {
    return std::unexpected(tmpfs.mountPoint + " is not a tmpfs");
  }
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream table;
  table << in.rdbuf();
  return sandboxTmpfsIn(table.str(), tmpfs);
}

}  // namespace kolvex::test
