#include "platform/system/linux/NameServers.hpp"

#include <algorithm>
#include <cstddef>

namespace kolvex::platform {
namespace {

// What the system resolver reads too: more servers are ignored by it, so asking them would go
// further than the machine's own lookups do.
constexpr std::size_t kMaxServers = 3;

std::string_view firstWord(std::string_view& line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return line = {};
  line.remove_prefix(start);
  const auto end = std::min(line.find_first_of(" \t"), line.size());
  const auto word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

}  // namespace

std::vector<std::string> nameServersIn(std::string_view configuration) {
  std::vector<std::string> servers;
  while (!configuration.empty() && servers.size() < kMaxServers) {
    const auto end = std::min(configuration.find('\n'), configuration.size());
    std::string_view line = configuration.substr(0, end);
    configuration.remove_prefix(std::min(end + 1, configuration.size()));
    if (firstWord(line) != "nameserver") continue;
    const auto address = firstWord(line);
    // A comment mark is where the resolver stops reading a line.
    if (!address.empty() && address.front() != '#' && address.front() != ';')
      servers.emplace_back(address);
  }
  return servers;
}

bool isResolvedStub(std::string_view address) {
  return address == "127.0.0.53" || address == "127.0.0.54";
}

std::vector<std::string> nameServersToAsk(std::string_view configuration,
                                          const std::optional<std::string>& upstream) {
  auto servers = nameServersIn(configuration);
  if (std::ranges::none_of(servers, isResolvedStub)) return servers;
  if (upstream) servers = nameServersIn(*upstream);
  std::erase_if(servers, [](const std::string& server) { return isResolvedStub(server); });
  return servers;
}

}  // namespace kolvex::platform
