#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commitment/FocusCommitment.hpp"
#include "platform/BundleReader.hpp"
#include "platform/ProcessTable.hpp"

namespace kolvex {

// Keeps the blocked applications of a block from running for its owner. Not thread-safe:
// used only from the service queue.
class ApplicationRules {
 public:
  struct ProcessIdentity {
    std::int32_t pid = 0;
    std::uint64_t seconds = 0;
    std::uint64_t microseconds = 0;
    bool operator==(const ProcessIdentity&) const = default;
  };

  ApplicationRules(platform::ProcessTable& processes, const platform::BundleReader& bundles);

  // One scan: SIGTERM to every process of `owner` running a blocked application, SIGKILL to
  // those still there 2.0 s or more later.
  void enforce(const std::vector<FocusApplication>& applications, std::uint32_t owner, double now);

  bool isBlockedExecutable(const std::string& path, const std::unordered_set<std::string>& blocked);

  // Forgets both tables, as when a block ends.
  void clear();

  // For tests and diagnostics.
  std::size_t requestedCount() const;
  std::size_t bundleCacheSize() const;

 private:
  struct IdentityHash {
    std::size_t operator()(const ProcessIdentity& identity) const;
  };

  platform::ProcessTable& processes_;
  const platform::BundleReader& bundles_;
  std::unordered_map<ProcessIdentity, double, IdentityHash> requested_;
  std::unordered_map<std::string, std::string> bundleCache_;
};

}  // namespace kolvex
