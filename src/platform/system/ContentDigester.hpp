#pragma once

#include <optional>

#include "platform/system/FileIdentity.hpp"

namespace kolvex::platform {

// The digest of a whole file's content, read from a descriptor the caller opened. Thread-safe:
// the exec gate asks from its own thread while the scan asks from the service queue.
class ContentDigester {
 public:
  virtual ~ContentDigester() = default;
  // Reads with pread, so the descriptor's offset never moves. Nothing when the file cannot be
  // read whole, or changed while it was read.
  virtual std::optional<ContentDigest> digest(int fd) const = 0;
};

}  // namespace kolvex::platform
