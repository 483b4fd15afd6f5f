#pragma once

#include <set>
#include <string>

namespace kolvex::pf {

inline constexpr const char* kNftTable = "inet kolvex_pf";

// One nftables batch that replaces the table with rules rejecting output to `addresses`
// (canonical texts), or removes it when there are none. The batch first adds the table so
// that deleting it works whether or not it exists; the kernel applies the batch as one
// transaction.
std::string nftScript(const std::set<std::string>& addresses);

}  // namespace kolvex::pf
