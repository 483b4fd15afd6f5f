#pragma once

#include <set>
#include <string>

namespace kolvex::pf {

inline constexpr const char* kNftTable = "inet kolvex_pf";
// The regular chain that sends a connection to the name filter's queue.
inline constexpr const char* kNamesChain = "names";

// How the rules reach the kernel's packet queue of the name filter: not at all (no anchor is
// live), by nftables' own queue statement, or by a chain that the caller fills with the xtables
// NFQUEUE target (a kernel built without the native statement).
enum class NameQueue { none, native, xtables };

// One nftables batch that replaces the table, or removes it when there is nothing to filter.
// The batch first adds the table so that deleting it works whether or not it exists; the kernel
// applies the batch as one transaction. On the output and forward hooks: TCP to `addresses`
// (canonical texts) on the web's ports is decided by name, anything else to them is rejected
// as "block return" does, and every other new TCP connection is decided by name too.
std::string nftScript(const std::set<std::string>& addresses, NameQueue queue);

}  // namespace kolvex::pf
