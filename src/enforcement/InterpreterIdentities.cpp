#include "enforcement/InterpreterIdentities.hpp"

#include <array>

namespace kolvex {
namespace {

using InterpreterArguments::Family;

// Far more file versions than a user's processes run; the cache is emptied past it.
constexpr std::size_t kDigestCacheLimit = 1024;

struct SystemName {
  std::string_view name;
  Family family;
  bool multiCall = false;
};

// The names the system's interpreters are installed under; links lead to the versioned files.
constexpr std::array<SystemName, 25> kSystemNames = {{
    {"python3", Family::python}, {"python", Family::python},
    {"pypy3", Family::python},   {"pypy", Family::python},
    {"perl", Family::perl},      {"ruby", Family::ruby},
    {"node", Family::node},      {"nodejs", Family::node},
    {"sh", Family::shell},       {"bash", Family::shell},
    {"dash", Family::shell},     {"zsh", Family::shell},
    {"ksh", Family::shell},      {"mksh", Family::shell},
    {"rbash", Family::shell},    {"ash", Family::shell},
    {"lua", Family::lua},        {"luajit", Family::lua},
    {"php", Family::php},        {"tclsh", Family::tcl},
    {"wish", Family::tcl},       {"busybox", Family::none, true},
    {"lua5.4", Family::lua},     {"lua5.3", Family::lua},
    {"lua5.1", Family::lua},
}};

std::string_view fileName(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

// A multi-call program runs the applet named by its own word, or, when that word is its own
// name, by the next one ("busybox sh notes.sh").
std::optional<InterpreterIdentities::Reading> appletReading(std::vector<std::string> arguments) {
  if (arguments.empty()) return std::nullopt;
  if (fileName(arguments.front()).starts_with("busybox")) {
    arguments.erase(arguments.begin());
    if (arguments.empty()) return std::nullopt;
  }
  const Family family = InterpreterArguments::familyOf(arguments.front());
  if (family == Family::none) return std::nullopt;
  return InterpreterIdentities::Reading{.family = family, .arguments = std::move(arguments)};
}

}  // namespace

InterpreterIdentities::InterpreterIdentities(const platform::ContentDigester* digester)
    : digester_(digester) {}

void InterpreterIdentities::prepare(const platform::DesktopEntryReader& reader) {
  if (prepared_) return;
  prepared_ = true;
  for (const SystemName& system : kSystemNames) {
    const auto program = reader.findProgram(system.name, 0);
    if (!program) continue;
    auto file = reader.open(*program);
    const Kind kind{.family = system.family, .multiCall = system.multiCall};
    if (!file || !files_.emplace(file->version().file, kind).second || digester_ == nullptr) {
      continue;
    }
    const std::uint64_t size = file->version().size;
    sizes_.insert(size);
    undigested_.emplace(size, std::pair{std::move(*file), kind});
  }
}

void InterpreterIdentities::digestInterpretersOf(std::uint64_t size) {
  const auto [first, last] = undigested_.equal_range(size);
  for (auto at = first; at != last; ++at) {
    const auto& [file, kind] = at->second;
    if (const auto digest = digester_->digest(file.descriptor())) {
      contents_.emplace(platform::ContentKey{.size = size, .digest = *digest}, kind);
    }
  }
  undigested_.erase(first, last);
}

void InterpreterIdentities::clear() {
  prepared_ = false;
  files_.clear();
  contents_.clear();
  undigested_.clear();
  sizes_.clear();
  digests_.clear();
}

std::optional<InterpreterIdentities::Reading> InterpreterIdentities::readingOf(
    platform::ProcessTable& processes, int pid, std::string_view executable,
    const std::optional<platform::FileVersion>& version) {
  const auto kind = kindOf(processes, pid, executable, version);
  if (!kind) return std::nullopt;
  auto arguments = processes.programArguments(pid);
  if (!arguments || arguments->empty()) return std::nullopt;
  if (kind->multiCall) return appletReading(std::move(*arguments));
  return Reading{.family = kind->family, .arguments = std::move(*arguments)};
}

std::optional<InterpreterIdentities::Kind> InterpreterIdentities::kindOf(
    platform::ProcessTable& processes, int pid, std::string_view executable,
    const std::optional<platform::FileVersion>& version) {
  // What the file is comes first: a copy of busybox named "sh" still runs the applet its word
  // names.
  if (version) {
    if (const auto kind = kindByIdentity(processes, pid, *version)) return kind;
  }
  if (fileName(executable).starts_with("busybox")) return Kind{.multiCall = true};
  const Family family = InterpreterArguments::familyOf(executable);
  if (family == Family::none) return std::nullopt;
  return Kind{.family = family};
}

std::optional<InterpreterIdentities::Kind> InterpreterIdentities::kindByIdentity(
    platform::ProcessTable& processes, int pid, const platform::FileVersion& version) {
  if (const auto found = files_.find(version.file); found != files_.end()) return found->second;
  if (digester_ == nullptr || !sizes_.contains(version.size)) return std::nullopt;
  digestInterpretersOf(version.size);
  auto cached = digests_.find(version);
  if (cached == digests_.end()) {
    const auto file = processes.openProgram(pid);
    // A file that changed since its version was read is judged at the next look.
    if (!file || file->version() != version) return std::nullopt;
    if (digests_.size() >= kDigestCacheLimit) digests_.clear();
    cached = digests_.emplace(version, digester_->digest(file->descriptor())).first;
  }
  if (!cached->second) return std::nullopt;
  const auto found =
      contents_.find(platform::ContentKey{.size = version.size, .digest = *cached->second});
  if (found == contents_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kolvex
