#pragma once

#include <cstdint>
#include <span>

#include "enforcement/NameReading.hpp"

namespace kolvex {

// The domain of a SOCKS5 request (address type 3), as the client's bytes follow each other on
// the wire: the greeting with its methods, the user/password sub-negotiation when that method
// was offered and the client sends it, then the request. The client sends each step only after
// the server has answered the one before, so bytes that end right after the greeting or the
// sub-negotiation are partial and mark `awaitsServer`. A request for an IPv4 or IPv6 address
// names nothing.
NameReading readSocks5Name(std::span<const std::uint8_t> bytes);

}  // namespace kolvex
