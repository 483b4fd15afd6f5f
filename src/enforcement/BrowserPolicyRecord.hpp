#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"
#include "platform/system/ProtectedFiles.hpp"

namespace kolvex {

// One policy file the service writes for a block, and what was at its place before.
struct WrittenPolicy {
  std::filesystem::path file;
  std::string bytes;                            // what the service writes there
  std::optional<platform::FoundFile> original;  // put back at the end; nothing: removed then

  bool operator==(const WrittenPolicy&) const = default;
};

// What the browser policies of a block change on the machine, recorded before any of it is
// changed, so that whoever ends the block (this process or the next) can undo all of it.
struct BrowserPolicyRecord {
  std::vector<WrittenPolicy> files;
  std::vector<std::filesystem::path> createdDirectories;  // outermost first

  bool operator==(const BrowserPolicyRecord&) const = default;
};

// JSON: {"files":[{"path", "bytes", "original"?: {"bytes": [0-255...], "mode", "owner",
// "group"}}], "directories": [...]}. The original's bytes are a list of numbers because an
// administrator's file need not be text.
std::string encodeBrowserPolicyRecord(const BrowserPolicyRecord& record);
Result<BrowserPolicyRecord> decodeBrowserPolicyRecord(std::string_view text);

}  // namespace kolvex
