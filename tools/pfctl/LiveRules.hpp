#pragma once

#include <set>
#include <string>
#include <string_view>

#include "common/Error.hpp"

namespace kolvex::pf {

// The addresses that a JSON listing of this tool's nftables table ("nft -j list table") rejects:
// those matched as destination ("ip daddr" / "ip6 daddr", one address or a set of them) by a
// rule with a reject verdict in a base chain on the output hook. An empty text (no table) rejects
// nothing. Fails on text that is not such a listing.
Result<std::set<std::string>> rejectedAddresses(std::string_view json);

// Whether the name filter's chain of such a listing, where it has one, still sends connections
// to the queue (nftables' queue statement or the xtables NFQUEUE target). A listing without that
// chain (no table, or a kernel without any queue) has nothing to miss. Unreadable text: false.
bool namesQueueIntact(std::string_view json);

}  // namespace kolvex::pf
