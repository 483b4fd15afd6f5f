#pragma once

#include <optional>
#include <utility>

#include "common/Error.hpp"
#include "platform/system/Descriptor.hpp"

// Where the service's process-events connector socket comes from, and how the process IDs of
// its reports become the service's own.
namespace kolvex::platform {

// Names under which socket activation passes the descriptors (FileDescriptorName=).
inline constexpr const char* kConnectorSocketName = "connector";
// A handle on the initial PID namespace, for a service started inside another one, where the
// reports' process IDs mean nothing to /proc. Only a test sandbox passes it.
inline constexpr const char* kConnectorPidNamespaceName = "connector-pidns";

// The report's process IDs as the service's /proc names them.
class PidTranslation {
 public:
  // Identity: the service runs in the namespace the reports use.
  PidTranslation() = default;
  explicit PidTranslation(Descriptor initialNamespace) : namespace_(std::move(initialNamespace)) {}

  // Nothing when the process is not visible from the service's namespace.
  std::optional<int> operator()(int pid) const;

 private:
  Descriptor namespace_;
};

struct ConnectorSocket {
  Descriptor socket;  // non-blocking, close-on-exec, in the process-events group
  PidTranslation translation;
};

// The activated socket named "connector", or one opened here when none was passed. Fails when
// neither is usable, or when the service runs in a nested PID namespace and was given no
// handle on the initial one. Reads the activation variables without unsetting them.
Result<ConnectorSocket> openConnectorSocket();

}  // namespace kolvex::platform
