#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/FakeBundleReader.hpp"
#include "support/FakeExecEvents.hpp"
#include "support/FakeFileWatch.hpp"
#include "support/FakeNameServerQuery.hpp"
#include "support/FakeProcessTable.hpp"
#include "support/FakeResolver.hpp"
#include "support/FakeToolLauncher.hpp"
#include "support/MemoryFileSystem.hpp"
#include "support/TempDir.hpp"

namespace kolvex::test {

// Keeps every line and status instead of sending them to the system. Thread-safe.
class RecordingLog final : public platform::SystemLog {
 public:
  struct Entry {
    platform::Severity severity;
    std::string message;
    std::vector<platform::LogField> fields;
  };

  using SystemLog::write;
  void write(platform::Severity severity, const std::string& message,
             const std::vector<platform::LogField>& fields) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({severity, message, fields});
  }
  void status(const std::string& line) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(line);
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The messages alone.
  std::vector<std::string> lines() const {
    std::vector<std::string> messages;
    for (const auto& entry : entries()) messages.push_back(entry.message);
    return messages;
  }
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::string> statuses_;
};

// The real file system with failures injected per operation and path. Thread-safe.
class FaultyFileSystem final : public platform::FileSystem {
 public:
  enum class Operation {
    readFile,
    attributes,
    createDirectory,
    writeNewFile,
    setAttributes,
    setMode,
    syncFile,
    syncDirectory,
    rename,
    remove,
    replaceAtomically,
    // The replacement takes place, then the call fails as a failed sync of the directory does.
    replaceAtomicallyAfterRename
  };

  explicit FaultyFileSystem(std::shared_ptr<platform::FileSystem> real) : real_(std::move(real)) {}

  static Error injectedError() { return Error{"POSIX", 5, "injected failure"}; }

  // `operation` on `path` (for rename: its source or target) fails with `error` from the call
  // after the next `succeeding` ones on, until healed.
  void failOn(Operation operation, const std::filesystem::path& path, Error error = injectedError(),
              int succeeding = 0) {
    std::lock_guard lock(mutex_);
    faults_[{operation, path}] = Fault{std::move(error), succeeding};
  }
  void heal(Operation operation, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    faults_.erase({operation, path});
  }

  Result<std::string> readFile(const std::filesystem::path& path) override {
    if (auto error = fault(Operation::readFile, path)) return std::unexpected(*error);
    return real_->readFile(path);
  }
  bool exists(const std::filesystem::path& path) override { return real_->exists(path); }
  Result<platform::FileAttributes> attributes(const std::filesystem::path& path) override {
    if (auto error = fault(Operation::attributes, path)) return std::unexpected(*error);
    return real_->attributes(path);
  }
  Result<void> createDirectory(const std::filesystem::path& path, std::uint32_t mode) override {
    if (auto error = fault(Operation::createDirectory, path)) return std::unexpected(*error);
    return real_->createDirectory(path, mode);
  }
  Result<void> writeNewFile(const std::filesystem::path& path, std::string_view bytes) override {
    if (auto error = fault(Operation::writeNewFile, path)) return std::unexpected(*error);
    return real_->writeNewFile(path, bytes);
  }
  Result<void> setAttributes(const std::filesystem::path& path, std::uint32_t mode,
                             std::uint32_t owner, std::uint32_t group) override {
    if (auto error = fault(Operation::setAttributes, path)) return std::unexpected(*error);
    return real_->setAttributes(path, mode, owner, group);
  }
  Result<void> setMode(const std::filesystem::path& path, std::uint32_t mode) override {
    if (auto error = fault(Operation::setMode, path)) return std::unexpected(*error);
    return real_->setMode(path, mode);
  }
  Result<void> syncFile(const std::filesystem::path& path) override {
    if (auto error = fault(Operation::syncFile, path)) return std::unexpected(*error);
    return real_->syncFile(path);
  }
  Result<void> syncDirectory(const std::filesystem::path& path) override {
    if (auto error = fault(Operation::syncDirectory, path)) return std::unexpected(*error);
    return real_->syncDirectory(path);
  }
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (auto error = fault(Operation::rename, from)) return std::unexpected(*error);
    if (auto error = fault(Operation::rename, to)) return std::unexpected(*error);
    return real_->rename(from, to);
  }
  Result<void> remove(const std::filesystem::path& path) override {
    if (auto error = fault(Operation::remove, path)) return std::unexpected(*error);
    return real_->remove(path);
  }
  Result<void> replaceAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 std::uint32_t mode) override {
    if (auto error = fault(Operation::replaceAtomically, path)) return std::unexpected(*error);
    auto replaced = real_->replaceAtomically(path, bytes, mode);
    if (!replaced) return replaced;
    if (auto error = fault(Operation::replaceAtomicallyAfterRename, path)) {
      return std::unexpected(*error);
    }
    return replaced;
  }

 private:
  std::optional<Error> fault(Operation operation, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    const auto found = faults_.find({operation, path});
    if (found == faults_.end()) return std::nullopt;
    if (found->second.succeeding > 0) {
      --found->second.succeeding;
      return std::nullopt;
    }
    return found->second.error;
  }

  struct Fault {
    Error error;
    int succeeding = 0;
  };

  std::shared_ptr<platform::FileSystem> real_;
  std::mutex mutex_;
  std::map<std::pair<Operation, std::filesystem::path>, Fault> faults_;
};

// A whole platform for the service core: a temporary hosts file and state directory on the
// real file system (with injectable faults), a clock and a boot identifier the test sets,
// in-process tools (a scripted packet filter), resolver, process table and bundles, and a
// recording log. Every part can be changed while a service thread uses it.
class TestPlatform {
 public:
  static constexpr double kStartTime = 760000000.0;  // seconds since 2001-01-01
  static constexpr std::int64_t kBoot = 1700000000;
  static constexpr const char* kHostsText = "127.0.0.1\tlocalhost\n";

  // Where the hosts file and the state directory are: in the real file system (below a
  // temporary folder), or in memory, where the service's files belong to root whoever runs the
  // test.
  enum class Files { disk, memory };

  explicit TestPlatform(Files where = Files::disk) {
    if (where == Files::memory) {
      memory = std::make_shared<MemoryFileSystem>();
      memory->addDirectories(temp.path());
      files = std::make_shared<FaultyFileSystem>(memory);
    }
    writeText(hostsFile(), kHostsText);
    packetFilter = tools->scriptPfctl(paths.pfctl);
  }

  // The test's own look at, and changes of, the files of the platform, wherever they are.
  bool fileExists(const std::filesystem::path& path) const {
    return memory ? memory->exists(path) : std::filesystem::exists(path);
  }
  std::string fileText(const std::filesystem::path& path) const {
    return memory ? memory->readFile(path).value_or("") : readFile(path);
  }
  void writeText(const std::filesystem::path& path, const std::string& text) const {
    if (memory) {
      memory->put(path, text);
    } else {
      writeFile(path, text);
    }
  }
  void setFileMode(const std::filesystem::path& path, std::uint32_t mode) const {
    if (memory) {
      (void)memory->setMode(path, mode);
    } else {
      ::chmod(path.c_str(), mode);
    }
  }
  // A directory with exactly `mode`, made when missing.
  void makeDirectory(const std::filesystem::path& path, std::uint32_t mode) const {
    if (memory) {
      (void)memory->createDirectory(path, mode);
    } else {
      ::mkdir(path.c_str(), mode);
    }
    setFileMode(path, mode);
  }
  void removeFile(const std::filesystem::path& path) const {
    if (memory) {
      (void)memory->remove(path);
    } else {
      std::filesystem::remove(path);
    }
  }

  platform::Platform platform() const {
    return platform::Platform{
        .paths = paths,
        .now = [clock = clock] { return clock->load(); },
        .bootIdentifier = [boot = boot] { return boot->load(); },
        .newUuid = [] { return platform::randomUuid(); },
        .files = files,
        .tools = tools,
        .resolver = resolver,
        .processes = processes,
        .bundles = bundles,
        .desktopEntries = desktopEntries,
        .log = log,
        .execEvents = execEvents,
        .execGate = execGate,
        .thisMachine = thisMachine,
        .digester = digester,
        .protectedFiles = protectedFiles,
        .fileWatch = fileWatch,
        .nameServers = nameServers,
        .loopClock = loopClock,
    };
  }

  double now() const { return clock->load(); }
  void setNow(double seconds) { clock->store(seconds); }
  // One atomic step: a plain load and store would lose a concurrent advance.
  void advance(double seconds) { clock->fetch_add(seconds); }

  const std::filesystem::path& hostsFile() const { return paths.hostsFile; }
  std::filesystem::path stateFile() const { return paths.stateDirectory / "state.json"; }
  std::string hostsText() const { return fileText(hostsFile()); }

  TempDir temp;
  platform::Paths paths{
      .hostsFile = temp / "hosts",
      .stateDirectory = temp / "KolvexTarnlock",
      .pfctl = "/test/sbin/pfctl",
      .dscacheutil = "/test/bin/dscacheutil",
      .killall = "/test/bin/killall",
      .pfConf = "/test/etc/pf.conf",
      // No browser unless a test gives it one (see BrowserFixture).
      .chromiumPolicies = {},
      .firefoxPolicies = {},
      .firefoxInstalledWhen = {},
      .resolverConfiguration = temp / "resolv.conf",
      .resolvedUpstream = temp / "resolved-upstream.conf",
  };
  std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(kStartTime);
  std::shared_ptr<std::atomic<std::int64_t>> boot =
      std::make_shared<std::atomic<std::int64_t>>(kBoot);
  // Only with Files::memory.
  std::shared_ptr<MemoryFileSystem> memory;
  std::shared_ptr<FaultyFileSystem> files =
      std::make_shared<FaultyFileSystem>(platform::makeLinuxFileSystem());
  std::shared_ptr<FakeToolLauncher> tools = std::make_shared<FakeToolLauncher>();
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();
  std::shared_ptr<FakeBundleReader> bundles = std::make_shared<FakeBundleReader>();
  // Set by a test that starts blocks of desktop entries; without it they are refused.
  std::shared_ptr<platform::DesktopEntryReader> desktopEntries;
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::shared_ptr<FakeExecEvents> execEvents = std::make_shared<FakeExecEvents>();
  // Set by a test of the exec gate's wiring: the real gate is never made in a test platform.
  std::shared_ptr<platform::ExecGate> execGate;
  std::string thisMachine = "this computer";
  std::shared_ptr<platform::ContentDigester> digester = platform::makeLinuxContentDigester();
  std::shared_ptr<platform::ProtectedFiles> protectedFiles = platform::makeLinuxProtectedFiles();
  std::shared_ptr<FakeFileWatch> fileWatch = std::make_shared<FakeFileWatch>();
  // What the scripted packet-filter tool holds.
  std::shared_ptr<FakeToolLauncher::PacketFilter> packetFilter;
  std::shared_ptr<FakeNameServerQuery> nameServers = std::make_shared<FakeNameServerQuery>();
  // The steady clock of the queue's timer and the drift watch; a test of the service gives a
  // ManualClock of its own and moves it.
  LoopClock* loopClock = &LoopClock::steady();
};

}  // namespace kolvex::test
