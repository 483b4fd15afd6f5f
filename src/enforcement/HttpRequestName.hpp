#pragma once

#include <cstdint>
#include <span>

#include "enforcement/NameReading.hpp"

namespace kolvex {

// The host names of an HTTP/1.x request from the first byte of the connection: the authority of
// an absolute request target (`GET http://host/ HTTP/1.1`) or of a `CONNECT host:port` target,
// and every `Host` header. Partial until the header block's empty line has arrived, as long as
// every byte so far fits a request; ended without names for anything else (HTTP/2's preface
// included) and for a request that breaks the grammar.
NameReading readHttpRequestName(std::span<const std::uint8_t> bytes);

}  // namespace kolvex
