#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex::platform {

// The addresses of the "nameserver" lines of a resolver configuration (resolv.conf), in file
// order, at most the three that the system resolver uses.
std::vector<std::string> nameServersIn(std::string_view configuration);

// Whether `address` is the local stub of systemd-resolved, which also answers from the hosts
// file.
bool isResolvedStub(std::string_view address);

// The servers to ask. Where the configuration names the resolved stub, its upstream servers
// (from `upstream`, the configuration resolved writes for them) take the stub's place, since
// the stub would answer a blocked name from the hosts section; without that file only the
// configuration's other servers are asked.
std::vector<std::string> nameServersToAsk(std::string_view configuration,
                                          const std::optional<std::string>& upstream);

}  // namespace kolvex::platform
