#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/ProcessTable.hpp"

namespace kolvex::test {

// One process instance of the fake table.
struct FakeProcess {
  std::uint32_t uid = 1000;   // effective user ID
  std::uint32_t ruid = 1000;  // real user ID
  // The owner /proc shows; nothing: the effective user ID. Root for a process that is not
  // dumpable (a setuid program), the namespace's root for one in a user namespace.
  std::optional<std::uint32_t> shownUid = std::nullopt;
  // The creators of its user namespace and the enclosing ones.
  std::vector<std::uint32_t> namespaceOwners = {};
  std::uint64_t seconds = 1;  // start time
  std::uint64_t microseconds = 0;
  std::optional<std::string> path;  // nothing: the executable path cannot be read
};

// One signal that reached a process.
struct SentSignal {
  int pid = 0;
  std::uint64_t seconds = 0;
  std::uint64_t microseconds = 0;
  int signal = 0;

  bool operator==(const SentSignal&) const = default;
};

// A process table held in memory. Signals are recorded, never acted on: a test ends a
// process with remove() and lets a new instance take an ID with add(). Thread-safe, so a test
// can look at the signals while a service thread scans.
class FakeProcessTable final : public platform::ProcessTable {
 public:
  // Starts a process, or replaces the one at `pid` (a reused process ID).
  void add(int pid, FakeProcess process) {
    std::lock_guard lock(mutex_);
    processes_[pid] = std::move(process);
  }
  void remove(int pid) {
    std::lock_guard lock(mutex_);
    processes_.erase(pid);
  }
  void setOwnProcessId(int pid) {
    std::lock_guard lock(mutex_);
    self_ = pid;
  }
  // While set, listing fails.
  void failListing(bool fail) {
    std::lock_guard lock(mutex_);
    failListing_ = fail;
  }
  // While set, every signal fails to be sent (and is not recorded).
  void failSignals(bool fail) {
    std::lock_guard lock(mutex_);
    failSignals_ = fail;
  }
  // Runs after every `info` read of a process, e.g. to replace it between two reads.
  void onInfo(std::function<void(int pid)> hook) {
    std::lock_guard lock(mutex_);
    onInfo_ = std::move(hook);
  }

  std::vector<SentSignal> signals() const {
    std::lock_guard lock(mutex_);
    return signals_;
  }
  void clearSignals() {
    std::lock_guard lock(mutex_);
    signals_.clear();
  }
  // The process IDs whose executable path was asked for, in order.
  std::vector<int> pathReads() const {
    std::lock_guard lock(mutex_);
    return pathReads_;
  }

  std::optional<std::vector<int>> listProcessIds() override {
    std::lock_guard lock(mutex_);
    if (failListing_) return std::nullopt;
    // Like a real listing, it always holds the caller's own process.
    std::vector<int> pids{self_};
    for (const auto& [pid, process] : processes_) {
      if (pid != self_) pids.push_back(pid);
    }
    return pids;
  }
  // The listing marks each instance by its start time, as a stamp does.
  std::optional<std::vector<platform::ListedProcess>> listProcesses() override {
    const auto pids = listProcessIds();
    if (!pids) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::vector<platform::ListedProcess> listed;
    for (const int pid : *pids) {
      const auto found = processes_.find(pid);
      listed.push_back({.pid = pid,
                        .instance = found == processes_.end() ? 0
                                                              : found->second.seconds * 1000000 +
                                                                    found->second.microseconds});
    }
    return listed;
  }
  int ownProcessId() override {
    std::lock_guard lock(mutex_);
    return self_;
  }
  std::optional<std::uint32_t> effectiveUid(int pid) override {
    std::lock_guard lock(mutex_);
    const auto found = processes_.find(pid);
    if (found == processes_.end()) return std::nullopt;
    return found->second.shownUid.value_or(found->second.uid);
  }
  // The mark of an instance is its start time, as where nothing cheaper tells instances apart.
  // Not an `info` read: hooks on those stay on the scan's own reads.
  std::optional<platform::ProcessStamp> stamp(int pid) override {
    std::lock_guard lock(mutex_);
    ++stamps_;
    const auto found = processes_.find(pid);
    if (found == processes_.end()) return std::nullopt;
    return platform::ProcessStamp{
        .effectiveUid = found->second.shownUid.value_or(found->second.uid),
        .instance = found->second.seconds * 1000000 + found->second.microseconds};
  }
  std::size_t stampCount() const {
    std::lock_guard lock(mutex_);
    return stamps_;
  }
  void setSubordinateUids(std::vector<platform::UidRange> ranges) {
    std::lock_guard lock(mutex_);
    subordinate_ = std::move(ranges);
  }
  std::vector<platform::UidRange> subordinateUids(std::uint32_t /*user*/) override {
    std::lock_guard lock(mutex_);
    return subordinate_;
  }
  std::vector<std::uint32_t> namespaceOwners(int pid) override {
    std::lock_guard lock(mutex_);
    const auto found = processes_.find(pid);
    if (found == processes_.end()) return {};
    return found->second.namespaceOwners;
  }
  std::optional<platform::ProcessInfo> info(int pid) override {
    std::optional<platform::ProcessInfo> result;
    std::function<void(int)> hook;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = processes_.find(pid); found != processes_.end()) {
        const FakeProcess& process = found->second;
        result = platform::ProcessInfo{.effectiveUid = process.uid,
                                       .realUid = process.ruid,
                                       .startSeconds = process.seconds,
                                       .startMicroseconds = process.microseconds};
      }
      hook = onInfo_;
    }
    if (hook) hook(pid);
    return result;
  }
  std::optional<std::string> executablePath(int pid) override {
    std::lock_guard lock(mutex_);
    pathReads_.push_back(pid);
    const auto found = processes_.find(pid);
    if (found == processes_.end()) return std::nullopt;
    return found->second.path;
  }
  bool sendSignal(int pid, std::uint64_t seconds, std::uint64_t microseconds, int signal) override {
    std::lock_guard lock(mutex_);
    const auto found = processes_.find(pid);
    if (failSignals_ || found == processes_.end() || found->second.seconds != seconds ||
        found->second.microseconds != microseconds) {
      return false;
    }
    signals_.push_back(SentSignal{pid, seconds, microseconds, signal});
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, FakeProcess> processes_;
  int self_ = 4242;
  bool failListing_ = false;
  bool failSignals_ = false;
  std::function<void(int)> onInfo_;
  std::vector<SentSignal> signals_;
  std::vector<int> pathReads_;
  std::size_t stamps_ = 0;
  std::vector<platform::UidRange> subordinate_;
};

}  // namespace kolvex::test
