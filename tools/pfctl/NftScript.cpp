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
  if (const std::string set = addressSet(addresses, false); !set.empty()) {
    script += "    ip daddr " + set + " reject\n";
  }
  if (const std::string set = addressSet(addresses, true); !set.empty()) {
    script += "    ip6 daddr " + set + " reject\n";
  }
  script += "  }\n}\n";
  return script;
}

}  // namespace kolvex::pf
