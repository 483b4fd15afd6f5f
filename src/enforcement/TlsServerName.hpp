#pragma once

#include <cstdint>
#include <span>

#include "enforcement/NameReading.hpp"

namespace kolvex {

// The server names of a TLS ClientHello, from the first byte of the connection: the handshake
// message may span several handshake records and any number of TCP segments (the caller hands
// over their concatenation). Partial while the hello is not whole and nothing contradicts it;
// ended without names for a hello without a server name and for bytes that are not a
// well-formed hello. Marks an Encrypted Client Hello extension.
NameReading readTlsServerName(std::span<const std::uint8_t> bytes);

}  // namespace kolvex
