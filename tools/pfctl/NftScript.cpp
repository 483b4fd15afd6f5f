#include "NftScript.hpp"

#include <string_view>

namespace kolvex::pf {
namespace {

// "{ a, b }" of the addresses of one family.
std::string addressSet(const std::set<std::string>& addresses, bool ipv6) {
  std::string set;
  for (const std::string& address : addresses) {
    if ((address.find(':') != std::string::npos) != ipv6) continue;
    set += set.empty() ? "{ " : ", ";
    set += address;
  }
  return set.empty() ? set : set + " }";
}

}  // namespace

std::string nftScript(const std::set<std::string>& addresses) {
  const std::string table = kNftTable;
  std::string script = "add table " + table + "\ndelete table " + table + "\n";
  if (addresses.empty()) return script;
  script += "table " + table + " {\n";
  script += "  chain output {\n";
  script += "    type filter hook output priority filter; policy accept;\n";
  for (const bool ipv6 : {false, true}) {
    const std::string set = addressSet(addresses, ipv6);
    if (set.empty()) continue;
    const std::string match = std::string(ipv6 ? "ip6" : "ip") + " daddr " + set;
    // As "block return" does: a reset for TCP, an unreachable message for the rest.
    script += "    " + match + " meta l4proto tcp reject with tcp reset\n";
    script += "    " + match + " reject\n";
  }
  script += "  }\n}\n";
  return script;
}

}  // namespace kolvex::pf
