#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "platform/system/linux/LinuxResolver.hpp"

namespace kolvex::platform {
namespace {

// NI_MAXHOST: the host buffer size the numeric conversion is given.
constexpr std::size_t kHostBufferSize = 1025;

// getaddrinfo and getnameinfo are thread-safe and this object holds no state, so lookups may
// run from several threads at once.
class LinuxResolver final : public Resolver {
 public:
  std::vector<std::string> numericAddresses(const std::string& host) const override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    hints.ai_flags = 0;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return {};
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(list, &freeaddrinfo);

    std::vector<std::string> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      char buffer[kHostBufferSize];
      std::memset(buffer, 0, sizeof buffer);
      if (getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer, sizeof buffer, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        continue;
      }
      addresses.emplace_back(buffer, strnlen(buffer, sizeof buffer));
    }
    return addresses;
  }
};

}  // namespace

std::shared_ptr<Resolver> makeLinuxResolver() {
  return std::make_shared<LinuxResolver>();
}

}  // namespace kolvex::platform
