#include "platform/system/linux/CaresNameServerQuery.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/RegularFile.hpp"
#include "platform/system/linux/NameServers.hpp"

namespace kolvex::platform {
namespace {

// Short, with one retry: a server that does not answer must not stretch a round, and the next
// round asks again anyway.
constexpr int kTimeoutMs = 250;
constexpr int kTries = 2;
// However the servers behave, a call gives up after this.
constexpr auto kCallLimit = std::chrono::seconds(3);
// Far more records than one name is ever given; more are left out.
constexpr int kMaxRecords = 128;
constexpr std::size_t kConfigurationLimit = 64 * 1024;

using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, decltype(&ares_destroy)>;

// One query in flight: where its answers go. Kept until the channel is gone, since c-ares
// calls back for every query, even those it cancels.
struct Pending {
  std::vector<std::string>* addresses;
  int family;
  int* outstanding;
};

void addNumeric(std::vector<std::string>& addresses, int family, const void* address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (inet_ntop(family, address, text.data(), text.size())) addresses.emplace_back(text.data());
}

void onAnswer(void* argument, int status, int, unsigned char* answer, int length) {
  auto& pending = *static_cast<Pending*>(argument);
  --*pending.outstanding;
  if (status != ARES_SUCCESS) return;
  int count = kMaxRecords;
  if (pending.family == AF_INET) {
    std::array<ares_addrttl, kMaxRecords> records{};
    if (ares_parse_a_reply(answer, length, nullptr, records.data(), &count) != ARES_SUCCESS) return;
    for (int i = 0; i < count; ++i) addNumeric(*pending.addresses, AF_INET, &records[i].ipaddr);
  } else {
    std::array<ares_addr6ttl, kMaxRecords> records{};
    if (ares_parse_aaaa_reply(answer, length, nullptr, records.data(), &count) != ARES_SUCCESS)
      return;
    for (int i = 0; i < count; ++i) addNumeric(*pending.addresses, AF_INET6, &records[i].ip6addr);
  }
}

std::optional<std::string> readConfiguration(const std::filesystem::path& path) {
  // Often a link into /run, which is where resolved and network managers keep it.
  auto file = readRegularFile(path, kConfigurationLimit, LastLink::follow);
  if (!file) return std::nullopt;
  return std::move(file->bytes);
}

// The server list for c-ares. A zoned link-local server cannot be given to it, so it is left
// out.
std::vector<ares_addr_port_node> serverNodes(const std::vector<std::string>& servers, int port) {
  std::vector<ares_addr_port_node> nodes;
  for (const auto& server : servers) {
    ares_addr_port_node node{};
    node.udp_port = node.tcp_port = port;
    if (inet_pton(AF_INET, server.c_str(), &node.addr.addr4) == 1) {
      node.family = AF_INET;
    } else if (inet_pton(AF_INET6, server.c_str(), &node.addr.addr6) == 1) {
      node.family = AF_INET6;
    } else {
      continue;
    }
    nodes.push_back(node);
  }
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  return nodes;
}

Channel openChannel(const NameServerSettings& settings, std::vector<ares_addr_port_node>& nodes) {
  ares_options options{};
  // Queries go out as asked: no search domains, no aliases file, and never the hosts file.
  options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
  options.timeout = kTimeoutMs;
  options.tries = kTries;
  std::string lookups = "b";
  options.lookups = lookups.data();
  std::string configuration = settings.configuration.string();
  options.resolvconf_path = configuration.data();
  const int mask =
      ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_RESOLVCONF;
  ares_channel channel = nullptr;
  if (ares_init_options(&channel, &options, mask) != ARES_SUCCESS) return {nullptr, ares_destroy};
  Channel owned(channel, ares_destroy);
  if (ares_set_servers_ports(channel, nodes.data()) != ARES_SUCCESS) return {nullptr, ares_destroy};
  return owned;
}

// Runs the channel until every query has called back or the call's limit is reached.
void runChannel(ares_channel channel, const int& outstanding) {
  const auto limit = std::chrono::steady_clock::now() + kCallLimit;
  while (outstanding > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
    const int bits = ares_getsock(channel, sockets.data(), ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> polled;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      const short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                              (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
      if (events != 0) polled.push_back({sockets[i], events, 0});
    }
    timeval longest{.tv_sec = 1, .tv_usec = 0};
    timeval wait{};
    const timeval* next = ares_timeout(channel, &longest, &wait);
    const auto waitMs =
        std::min<long long>(left.count(), next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    const int ready = poll(polled.data(), polled.size(), static_cast<int>(waitMs));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (const auto& entry : polled) {
      const bool readable = entry.revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = entry.revents & POLLOUT;
      ares_process_fd(channel, readable ? entry.fd : ARES_SOCKET_BAD,
                      writable ? entry.fd : ARES_SOCKET_BAD);
    }
  }
}

class CaresNameServerQuery final : public NameServerQuery {
 public:
  explicit CaresNameServerQuery(NameServerSettings settings) : settings_(std::move(settings)) {
    std::call_once(libraryInit_, [] { libraryReady_ = ares_library_init(ARES_LIB_INIT_ALL) == 0; });
  }

  std::vector<std::vector<std::string>> addressesOf(
      const std::vector<std::string>& hosts) override {
    std::vector<std::vector<std::string>> answers(hosts.size());
    if (!libraryReady_ || hosts.empty()) return answers;
    const auto configuration = readConfiguration(settings_.configuration);
    if (!configuration) return answers;
    auto nodes =
        serverNodes(nameServersToAsk(*configuration, readConfiguration(settings_.resolvedUpstream)),
                    settings_.port);
    if (nodes.empty()) return answers;

    int outstanding = 0;
    std::vector<Pending> pending;  // before the channel: it calls back while it is destroyed
    pending.reserve(hosts.size() * 2);
    Channel channel = openChannel(settings_, nodes);
    if (!channel) return answers;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      for (const auto& [family, type] : {std::pair{AF_INET, 1}, std::pair{AF_INET6, 28}}) {
        pending.push_back({&answers[i], family, &outstanding});
        ++outstanding;
        ares_query(channel.get(), hosts[i].c_str(), 1 /* class IN */, type, onAnswer,
                   &pending.back());
      }
    }
    runChannel(channel.get(), outstanding);
    return answers;
  }

 private:
  NameServerSettings settings_;
  static inline std::once_flag libraryInit_;
  static inline bool libraryReady_ = false;
};

}  // namespace

std::shared_ptr<NameServerQuery> makeCaresNameServerQuery(NameServerSettings settings) {
  return std::make_shared<CaresNameServerQuery>(std::move(settings));
}

}  // namespace kolvex::platform
