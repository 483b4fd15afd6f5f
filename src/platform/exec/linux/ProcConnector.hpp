#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The wire format of the kernel's process-events connector (netlink NETLINK_CONNECTOR, group
// CN_IDX_PROC), kept apart from the socket so that tests feed captured bytes.
namespace kolvex::platform::connector {

struct Datagram {
  // Thread-group IDs that started a new program, in the order reported. The kernel names
  // them as the initial PID namespace does.
  std::vector<int> executed;
  // Thread-group IDs one of whose threads changed its user IDs, likewise.
  std::vector<int> idsChanged;
  // Something in the datagram was not a well-formed process-events message. What came before
  // it still counts.
  bool malformed = false;
};

// Every netlink message of one datagram read from the socket. Forks, exits, other ID changes,
// the kernel's acknowledgements and other connectors' messages are passed over.
Datagram parseDatagram(std::span<const std::uint8_t> bytes);

// The control message that subscribes (`listen`) or unsubscribes a socket. With `filtered`,
// a kernel that filters per socket sends it nothing but program starts and user-ID changes;
// an older kernel ignores that form whole, so a subscription sends the plain form first.
std::vector<std::uint8_t> controlMessage(bool listen, bool filtered, std::uint32_t sequence);

}  // namespace kolvex::platform::connector
