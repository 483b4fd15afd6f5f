#include "NftScript.hpp"

#include <cstdio>
#include <string_view>

#include "platform/network/QueueMarks.hpp"

namespace kolvex::pf {
namespace {

namespace marks = kolvex::platform::queuemarks;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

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

// The reader of the queue hands each packet back to the hook with its verdict in the packet
// mark; these first rules keep that verdict in the connection's mark and give the packet its
// own mark back, so that the connection is judged once and its later packets pass here.
std::string verdictRules() {
  const std::string clear = "meta mark set meta mark and " + hex(~marks::kAll);
  const auto has = [](std::uint32_t bit) {
    return "meta mark and " + hex(bit) + " == " + hex(bit) + " ";
  };
  const auto connection = [](std::uint32_t bit) {
    return "ct mark and " + hex(bit) + " == " + hex(bit) + " ";
  };
  std::string rules;
  // A connection opened anew on the ports of one that ended (by a reset, whose tracking entry
  // the kernel reuses) must not inherit its verdict.
  rules += "    tcp flags & (syn | ack) == syn ct mark set ct mark and " +
           hex(~(marks::kAccepted | marks::kRefused)) + "\n";
  // Then what nearly every packet is: one of a connection that passed, carrying no verdict.
  rules += "    " + connection(marks::kAccepted) + "meta mark and " + hex(marks::kAll) +
           " == 0x00000000 accept\n";
  rules += "    " + has(marks::kPassed) + clear + " accept\n";
  rules += "    " + has(marks::kAccepted) + clear + " ct mark set ct mark or " +
           hex(marks::kAccepted) + " accept\n";
  rules += "    " + has(marks::kRefused) + clear + " ct mark set ct mark or " +
           hex(marks::kRefused) + " reject with tcp reset\n";
  // The client's side only: the reset that the refusal sends back belongs to the connection too.
  rules += "    ct direction original " + connection(marks::kRefused) +
           "meta l4proto tcp reject with tcp reset\n";
  return rules;
}

// Only the client's side of a connection that has done its handshake, and only until a verdict
// is in its mark (the rules above let those pass first).
std::string undecided() {
  return "ct direction original ct state established";
}

std::string addressRules(const std::set<std::string>& addresses, bool names) {
  std::string rules;
  for (const bool ipv6 : {false, true}) {
    const std::string set = addressSet(addresses, ipv6);
    if (set.empty()) continue;
    const std::string match = std::string(ipv6 ? "ip6" : "ip") + " daddr " + set;
    if (names) {
      // A neighbour that shares the address is let through by its name.
      const std::string web = match + " tcp dport { 80, 443 } ";
      rules += "    " + web + undecided() + " meta mark set meta mark or " +
               hex(marks::kToBlockedAddress) + " goto " + kNamesChain + "\n";
      rules += "    " + web + "accept\n";
    }
    // As "block return" does: a reset for TCP, an unreachable message for the rest.
    rules += "    " + match + " meta l4proto tcp reject with tcp reset\n";
    rules += "    " + match + " reject\n";
  }
  return rules;
}

std::string baseChain(const std::string& hook, const std::set<std::string>& addresses, bool names) {
  std::string chain = "  chain " + hook + " {\n";
  chain += "    type filter hook " + hook + " priority filter; policy accept;\n";
  if (names) chain += verdictRules();
  chain += addressRules(addresses, names);
  // Every other connection, to any address and port. This machine's own addresses are included
  // on purpose: the hosts section maps the blocked names to 0.0.0.0 and ::, which reach this
  // machine, so a server of its own must not be handed the name. Deciding those connections here
  // holds wherever the name is sent; no address "where nothing answers" can be promised on every
  // machine, since a wildcard bind serves them all.
  if (names) chain += "    meta l4proto tcp " + undecided() + " goto " + kNamesChain + "\n";
  return chain + "  }\n";
}

}  // namespace

std::string nftScript(const std::set<std::string>& addresses, NameQueue queue) {
  const std::string table = kNftTable;
  std::string script = "add table " + table + "\ndelete table " + table + "\n";
  const bool names = queue != NameQueue::none;
  if (addresses.empty() && !names) return script;
  script += "table " + table + " {\n";
  if (names) {
    script += "  chain " + std::string(kNamesChain) + " {\n";
    if (queue == NameQueue::native) {
      // With no reader bound, the bypass lets the connection through.
      script += "    queue num " + std::to_string(marks::kQueueNumber) + " bypass\n";
    }
    // Only until the xtables target is put before it, which the kernel does not do in this
    // transaction: a block's address stays closed meanwhile.
    script += "    meta mark and " + hex(marks::kToBlockedAddress) +
              " == " + hex(marks::kToBlockedAddress) + " reject with tcp reset\n";
    script += "  }\n";
  }
  script += baseChain("output", addresses, names);
  script += baseChain("forward", addresses, names);
  script += "}\n";
  return script;
}

}  // namespace kolvex::pf
