#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/Error.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

// The record of the browser policy files of the running block, beside "state.json".
std::filesystem::path browserPolicyRecordFile(const platform::Paths& paths);

// Puts the block's policies into every installed browser that reads them from a file: a file of
// the service's own in each Chromium-family folder and in Firefox ESR's preference folder, and
// Firefox's one file merged with the administrator's. What will change is recorded first (durably),
// so a crash at any point leaves a record that `releaseBrowserPolicies` undoes. A browser whose
// folder is not root's alone, or whose Firefox file is a link, not a regular file or very large, is
// left alone (and logged). A record left by an earlier process is taken over: its originals stay
// the ones put back at the end. Called on the serial queue only, like everything below.
Result<void> applyBrowserPolicies(const platform::Platform& platform,
                                  const std::vector<std::string>& domains);

// Undoes what the record says: the administrator's files put back byte for byte with their
// mode and owner, the service's own removed, the folders it made removed when empty, then the
// record. Every step is attempted; the first failure is reported and the record kept, so that
// a retry does all of it again. Nothing recorded: nothing to do.
Result<void> releaseBrowserPolicies(const platform::Platform& platform);

// For the guard: whether every recorded policy file holds what the service wrote, with mode
// 0644 and owner root. True when nothing is recorded.
bool browserPoliciesIntact(const platform::Platform& platform);

// For the guard, to know where to look: the policy files the record names (nothing when there
// is no record or it cannot be read).
std::vector<std::filesystem::path> recordedBrowserPolicyFiles(const platform::Platform& platform);

// For the guard: writes again, from the record alone, every recorded policy file that is not
// intact, recording first any folder it has to make again.
Result<void> repairBrowserPolicies(const platform::Platform& platform);

}  // namespace kolvex
