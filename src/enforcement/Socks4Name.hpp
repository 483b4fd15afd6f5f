#pragma once

#include <cstdint>
#include <span>

#include "enforcement/NameReading.hpp"

namespace kolvex {

// The domain of a SOCKS4a request (version 4, a CONNECT or BIND command, the port, the address
// 0.0.0.x with x not 0, the user id and then the domain, each ended by a NUL byte). A SOCKS4
// request with a real address names nothing. Partial until the last NUL byte has arrived.
NameReading readSocks4Name(std::span<const std::uint8_t> bytes);

}  // namespace kolvex
