#include "service/PeerRequirement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/apps/linux/CodeSignature.hpp"
#include "platform/system/Descriptor.hpp"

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
  // The closing quote stays in `text`: kTeamClause begins with it, and the parser's last test
  // expects it alone.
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
  // Mode 0755 passes; 0775 fails on the group bit, and a sticky directory such as 1777 fails as
  // well.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(refusal(shown + " is writable by group or others."));
  }
  return info;
}

// The executable at a checked path: the directory that holds it and the file itself, both
// opened with O_PATH only, so nothing on the path has been opened for reading yet.
struct CheckedPath {
  Descriptor directory;
  std::string name;
  struct stat info {};
};

// Walks `path` from "/" one component at a time without following symbolic links, checking
// each entry, the executable included, through O_PATH descriptors.
Result<CheckedPath> walkCheckedPath(const std::filesystem::path& path) {
  // Rejects a path with `.` or `..` in it and one that ends in a slash. Having a file name also
  // keeps the loop below in bounds, since the last component is then never the root itself.
  if (!path.is_absolute() || path.lexically_normal() != path || !path.has_filename()) {
    return fail(refusal("The executable path " + path.string() + " is not canonical."));
  }
  Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return fail(posixError(errno, "open /"));
  if (auto root = checkedEntry(current.get(), "/"); !root) return fail(root.error());
  std::filesystem::path walked = "/";
  // For /usr/bin/tool the loop opens usr and bin, and tool is left for the open after it.
  const auto last = std::prev(path.end());
  for (auto component = std::next(path.begin()); component != last; ++component) {
    walked /= *component;
    Descriptor next(
        ::openat(current.get(), component->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(posixError(errno, "open " + walked.string()));
    if (auto entry = checkedEntry(next.get(), walked.string()); !entry) return fail(entry.error());
    // The next name is looked up in the directory just checked, so renaming a parent meanwhile
    // cannot redirect the walk.
    current = std::move(next);
  }
  // With O_PATH, O_NOFOLLOW opens a final symbolic link itself instead of failing, so the checks
  // on the entry have to turn it away.
  const Descriptor file(::openat(current.get(), last->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return fail(posixError(errno, "open " + path.string()));
  auto info = checkedEntry(file.get(), path.string());
  if (!info) return fail(info.error());
  if (!S_ISREG(info->st_mode)) return fail(refusal(path.string() + " is not a regular file."));
  return CheckedPath{std::move(current), last->string(), *info};
}

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Opens for reading the very file that the walk checked, relative to its checked directory.
Result<Descriptor> openChecked(const CheckedPath& checked, const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since the walk.
  Descriptor file(::openat(checked.directory.get(), checked.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return fail(posixError(errno, "open " + path.string()));
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return fail(posixError(errno, "stat " + path.string()));
  if (!sameFile(opened, checked.info)) {
    return fail(refusal(path.string() + " changed while it was checked."));
  }
  return file;
}

}  // namespace

std::optional<PeerRequirement> parsePeerRequirement(std::string_view text) {
  if (!consume(text, kAnchorClause)) return std::nullopt;
  const auto identifier = quotedValue(text);
  if (!identifier || !consume(text, kTeamClause)) return std::nullopt;
  const auto team = quotedValue(text);
  // Nothing may follow the team's closing quote, while an empty value between quotes does parse.
  if (!team || text != "\"") return std::nullopt;
  return PeerRequirement{std::string(*identifier), std::string(*team)};
}

Result<void> checkPeerExecutable(const PeerRequirement& requirement,
                                 const std::filesystem::path& path,
                                 std::optional<int> runningExecutable) {
  auto checked = walkCheckedPath(path);
  if (!checked) return fail(checked.error());
  if (runningExecutable) {
    struct stat running {};
    if (::fstat(*runningExecutable, &running) != 0) {
      return fail(posixError(errno, "stat executable"));
    }
    // Comes before openChecked, so a mismatch ends the check with nothing opened for reading.
    if (!sameFile(running, checked->info)) {
      return fail(refusal(path.string() + " is not the running executable."));
    }
  }
  auto file = openChecked(*checked, path);
  if (!file) return fail(file.error());
  const int signedFile = file->get();
  auto signature = platform::readCodeSignature(signedFile);
  if (!signature) return fail(refusal(path.string() + ": " + signature.error().message));
  if (signature->identifier != requirement.identifier) {
    return fail(refusal(path.string() + " is not signed as " + requirement.identifier + "."));
  }
  // A signature without a team identifier holds an empty optional, which differs from every
  // string, so it is refused here too.
  if (signature->teamIdentifier != requirement.teamIdentifier) {
    return fail(
        refusal(path.string() + " is not signed by team " + requirement.teamIdentifier + "."));
  }
  return {};
}

}  // namespace kolvex
