#pragma once

#include <cstdint>
#include <vector>

namespace kolvex::platform {

// The user IDs that created the user namespace of process `pid` and each namespace enclosing
// it, innermost first, up to the caller's own namespace (NS_GET_OWNER_UID, NS_GET_PARENT on
// /proc/PID/ns/user); empty in the caller's own namespace or when the process is gone.
std::vector<std::uint32_t> userNamespaceOwnersOf(int pid);

}  // namespace kolvex::platform
