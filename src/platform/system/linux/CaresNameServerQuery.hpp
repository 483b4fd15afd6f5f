#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/system/NameServerQuery.hpp"

namespace kolvex::platform {

// Where the servers to ask are configured, and the port they answer on (53 but in tests).
struct NameServerSettings {
  std::filesystem::path configuration;  // resolv.conf
  // The upstream servers of systemd-resolved's stub, asked in the stub's place.
  std::filesystem::path resolvedUpstream;
  std::uint16_t port = 53;
};

// Queries through c-ares: the configuration is read again at every call, so a change of
// network shows at the next one; every name's A and AAAA queries go out at once.
std::shared_ptr<NameServerQuery> makeCaresNameServerQuery(NameServerSettings settings);

}  // namespace kolvex::platform
