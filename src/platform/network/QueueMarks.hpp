#pragma once

#include <cstdint>

// What the packet filter's rules and the reader of their queue agree on. The bits lie apart from
// those that container and VPN tools are known to use in the packet and connection marks.
namespace kolvex::platform::queuemarks {

// The kernel's queue that the filter sends undecided connections to.
inline constexpr std::uint16_t kQueueNumber = 7411;

// Packet mark, set by the filter on a packet it queues to a block's address (web ports).
inline constexpr std::uint32_t kToBlockedAddress = 0x00200000;
// Packet mark of a verdict: the reader hands the packet back to the hook (repeat) with one of
// these, and the filter's first rules move it into the connection mark.
inline constexpr std::uint32_t kAccepted = 0x00400000;
inline constexpr std::uint32_t kRefused = 0x00800000;
// A packet that carries none of the client's bytes goes on undecided.
inline constexpr std::uint32_t kPassed = 0x01000000;
inline constexpr std::uint32_t kAll = kToBlockedAddress | kAccepted | kRefused | kPassed;

}  // namespace kolvex::platform::queuemarks
