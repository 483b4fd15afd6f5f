#include "service/PeerPersons.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "platform/process/UserNamespaces.hpp"
#include "platform/system/RegularFile.hpp"

namespace kolvex {
namespace {

// Far above any real /etc/subuid.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr std::size_t kMaxRanges = 4096;
constexpr std::uint64_t kNoUser = 0xFFFFFFFFULL;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 10) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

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
  while (!text.empty() && ranges.size() < kMaxRanges) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto firstColon = line.find(':');
    const auto secondColon = line.find(':', firstColon + 1);
    if (firstColon == 0 || firstColon == std::string_view::npos ||
        secondColon == std::string_view::npos) {
      continue;
    }
    const std::string_view name = line.substr(0, firstColon);
    const auto first = number(line.substr(firstColon + 1, secondColon - firstColon - 1));
    const auto count = number(line.substr(secondColon + 1));
    if (!first || !count || *count == 0 || *first + *count > kNoUser) continue;
    std::optional<std::uint32_t> person;
    if (const auto id = number(name); id && *id < kNoUser) {
      person = static_cast<std::uint32_t>(*id);
    } else {
      person = idOf(name);
    }
    if (!person) continue;
    ranges.push_back(
        {static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*count), *person});
  }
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
