#include "service/PeerRequirement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/CodeSignature.hpp"
#include "platform/linux/Descriptor.hpp"

namespace kolvex {
namespace {

using platform::Descriptor;

constexpr std::string_view kAnchorClause = "anchor apple generic and identifier \"";
constexpr std::string_view kTeamClause = "\" and certificate leaf[subject.OU] = \"";

Error refusal(std::string message) {
  return Error{"PeerRequirement", 1, std::move(message)};
}

// Takes the quoted value that starts at `text`, up to the next double quote.
std::optional<std::string_view> quotedValue(std::string_view& text) {
  const auto end = text.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  const auto value = text.substr(0, end);
  text.remove_prefix(end);
  return value;
}

bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Root-owned and writable by neither group nor others.
Result<struct stat> checkedEntry(int fd, const std::string& shown) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(posixError(errno, "stat " + shown));
  if (info.st_uid != 0) return fail(refusal(shown + " is not owned by root."));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(refusal(shown + " is writable by group or others."));
  }
  return info;
}

// Walks `path` from "/" one component at a time without following symbolic links, checking
// each directory as it is opened, and returns the opened executable with its attributes.
Result<std::pair<Descriptor, struct stat>> openCheckedPath(const std::filesystem::path& path) {
  if (!path.is_absolute() || path.lexically_normal() != path || !path.has_filename()) {
    return fail(refusal("The executable path " + path.string() + " is not canonical."));
  }
  Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return fail(posixError(errno, "open /"));
  if (auto root = checkedEntry(current.get(), "/"); !root) return fail(root.error());
  std::filesystem::path walked = "/";
  const auto last = std::prev(path.end());
  for (auto component = std::next(path.begin()); component != last; ++component) {
    walked /= *component;
    Descriptor next(
        ::openat(current.get(), component->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(posixError(errno, "open " + walked.string()));
    if (auto entry = checkedEntry(next.get(), walked.string()); !entry) return fail(entry.error());
    current = std::move(next);
  }
  Descriptor file(
      ::openat(current.get(), last->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return fail(posixError(errno, "open " + path.string()));
  auto info = checkedEntry(file.get(), path.string());
  if (!info) return fail(info.error());
  if (!S_ISREG(info->st_mode)) return fail(refusal(path.string() + " is not a regular file."));
  return std::pair{std::move(file), *info};
}

}  // namespace

std::optional<PeerRequirement> parsePeerRequirement(std::string_view text) {
  if (!consume(text, kAnchorClause)) return std::nullopt;
  const auto identifier = quotedValue(text);
  if (!identifier || !consume(text, kTeamClause)) return std::nullopt;
  const auto team = quotedValue(text);
  if (!team || text != "\"") return std::nullopt;
  return PeerRequirement{std::string(*identifier), std::string(*team)};
}

Result<void> checkPeerExecutable(const PeerRequirement& requirement,
                                 const std::filesystem::path& path,
                                 std::optional<int> executableFd) {
  auto opened = openCheckedPath(path);
  if (!opened) return fail(opened.error());
  auto& [file, info] = *opened;
  int signedFile = file.get();
  if (executableFd) {
    struct stat running {};
    if (::fstat(*executableFd, &running) != 0) return fail(posixError(errno, "stat executable"));
    if (running.st_dev != info.st_dev || running.st_ino != info.st_ino) {
      return fail(refusal(path.string() + " is not the running executable."));
    }
    signedFile = *executableFd;
  }
  auto signature = platform::readCodeSignature(signedFile);
  if (!signature) return fail(refusal(path.string() + ": " + signature.error().message));
  if (signature->identifier != requirement.identifier) {
    return fail(refusal(path.string() + " is not signed as " + requirement.identifier + "."));
  }
  if (signature->teamIdentifier != requirement.teamIdentifier) {
    return fail(
        refusal(path.string() + " is not signed by team " + requirement.teamIdentifier + "."));
  }
  return {};
}

}  // namespace kolvex
