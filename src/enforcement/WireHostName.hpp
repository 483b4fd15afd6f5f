#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

// The normal form of a host as a client wrote it on the wire (a TLS server name, an HTTP Host or
// target authority, a SOCKS domain): a port and trailing dots dropped, then UTS #46 to A-labels
// (which also lower-cases). A name that conversion refuses is kept lower-cased as ASCII, so that
// a malformed label cannot hide a blocked suffix. Nothing for an empty host or an address
// literal (IPv4 in any form a URL parser reads as one, IPv6 with or without brackets).
std::optional<std::string> wireHostName(std::string_view raw);

}  // namespace kolvex
