#include "service/PeerPersons.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "platform/process/ControlledUids.hpp"
#include "platform/process/UserNamespaces.hpp"
#include "platform/system/RegularFile.hpp"

namespace kolvex {
namespace {

// Far above any real /etc/subuid.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr std::size_t kMaxRanges = 4096;
constexpr std::uint64_t kNoUser = 0xFFFFFFFFULL;

std::optional<std::uint32_t> systemIdOf(std::string_view name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const std::string text(name);
  if (::getpwnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->pw_uid;
}

}  // namespace

PeerPersons::PeerPersons(std::filesystem::path subordinateIds) : path_(std::move(subordinateIds)) {}

std::vector<PeerPersons::Range> PeerPersons::parse(std::string_view text, const IdOf& idOf) {
  std::vector<Range> ranges;
  platform::forEachSubordinateRange(text, [&](std::string_view user, platform::UidRange range) {
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(user.data(), user.data() + user.size(), id);
    const bool numeric = error == std::errc() && end == user.data() + user.size() && id != kNoUser;
    const std::optional<std::uint32_t> person = numeric ? std::optional(id) : idOf(user);
    if (person) ranges.push_back({range.first, range.count, *person});
    return ranges.size() < kMaxRanges;
  });
  return ranges;
}

std::uint32_t PeerPersons::personOf(std::uint32_t uid, pid_t pid) {
  refresh();
  // The namespaces' creators, innermost first: the outermost one was made by a user of the
  // service's own namespace, whoever the IDs inside claim to be.
  if (pid > 0) {
    const auto owners = platform::userNamespaceOwnersOf(pid);
    if (!owners.empty() && owners.back() != 0) return personOfId(owners.back());
  }
  return personOfId(uid);
}

std::uint32_t PeerPersons::personOfId(std::uint32_t uid) {
  const auto range = std::find_if(ranges_.begin(), ranges_.end(), [uid](const Range& range) {
    return uid >= range.first && std::uint64_t(uid) - range.first < range.count;
  });
  return range == ranges_.end() ? uid : range->person;
}

// Read again only when the file changed; a file that cannot be read gives no ranges.
void PeerPersons::refresh() {
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) {
    ranges_.clear();
    read_.reset();
    return;
  }
  const auto version = platform::fileVersionOf(status);
  if (read_ == version) return;
  read_ = version;
  const auto file = platform::readRegularFile(path_, kMaxFileBytes, platform::LastLink::follow);
  // Only root's file says whose IDs these are.
  ranges_ = file && file->owner == 0 ? parse(file->bytes, systemIdOf) : std::vector<Range>{};
}

}  // namespace kolvex
