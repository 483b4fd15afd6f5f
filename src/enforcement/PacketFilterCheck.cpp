#include "enforcement/PacketFilterCheck.hpp"

#include <cctype>
#include <cstdint>

#include "enforcement/PacketFilter.hpp"
#include "enforcement/ToolRunner.hpp"

namespace kolvex {
namespace {

// The pieces of `text` between any of the `separators`, empty ones dropped.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> result;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

std::set<std::string> listedAddresses(std::string_view listing) {
  std::set<std::string> addresses;
  for (const auto line : pieces(listing, "\n")) {
    const auto words = pieces(line, " \t\r");
    if (!words.empty()) addresses.insert(lowered(words.back()));
  }
  return addresses;
}

bool listsToken(std::string_view listing, std::string_view token) {
  const auto wanted = unsigned64TokenValue(token);
  if (!wanted) return false;
  for (const auto piece : pieces(listing, " \t\r\n")) {
    if (unsigned64TokenValue(piece) == wanted) return true;
  }
  return false;
}

Result<FirewallBlockCheck> checkFirewallBlock(const platform::Platform& platform,
                                              const std::vector<std::string>& addresses,
                                              const std::optional<std::string>& token) {
  auto rules = runTool(*platform.tools, platform.paths.pfctl, {"-a", kAnchorName, "-sr"});
  if (!rules) return fail(rules.error());
  std::set<std::string> wanted;
  for (const auto& address : addresses) wanted.insert(lowered(address));
  FirewallBlockCheck check{.rulesLoaded = listedAddresses(*rules) == wanted};
  if (token && isUnsigned64Token(*token)) {
    auto references = runTool(*platform.tools, platform.paths.pfctl, {"-s", "References"});
    if (!references) return fail(references.error());
    check.referenceHeld = listsToken(*references, *token);
  }
  return check;
}

}  // namespace kolvex
