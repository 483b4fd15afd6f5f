#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/network/ConnectionQueue.hpp"
#include "platform/network/TcpSegment.hpp"

namespace kolvex::platform {

// A packet the kernel holds until it gets a verdict: its queue id and its packet mark.
struct HeldPacket {
  std::uint32_t id = 0;
  std::uint32_t mark = 0;
};

// The verdict for packets of one connection, in the order they came. `pass` lets them go on
// undecided, so that the connection's next packets are queued again.
struct PacketVerdicts {
  QueueVerdict verdict = QueueVerdict::accept;
  std::vector<HeldPacket> packets;
};

// The connections whose first packets are held for a decision, and the bytes their clients sent
// so far, put together by sequence number (so a retransmitted or offloaded segment lands where it
// belongs). Bounded per connection (`maxBytes` of the stream, `maxPackets` packets, `wait` of
// time) and in all (`maxConnections`, `maxTotalBytes`): a connection that reaches a bound is
// judged as complete, and when the table is full the oldest ones are judged complete to make
// room. One thread only.
class HeldConnections {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t maxBytes = 16 * 1024;
    std::size_t maxPackets = 48;
    std::size_t maxConnections = 2048;
    // The client bytes kept in all; beyond it the oldest connections are judged complete.
    std::size_t maxTotalBytes = 8 * 1024 * 1024;
    Clock::duration wait = std::chrono::milliseconds(700);
    // How long a decision is remembered, for the packets the kernel queued before the decision
    // reached the connection's mark. It holds only for packets of the same connection (near its
    // first byte, acknowledging what the held ones did: the server has said nothing since),
    // never for a new connection that reuses the ports.
    Clock::duration remembered = std::chrono::seconds(1);
    // How often a connection's bytes may go on undecided while its client waits for the server;
    // each time its wait starts again.
    std::size_t maxPasses = 4;
  };

  explicit HeldConnections(Limits limits) : limits_(limits) {}

  // One queued packet. Appends to `out` the verdicts that are due now.
  void add(const TcpSegment& segment, HeldPacket packet, bool toBlockedAddress,
           Clock::time_point now, const ConnectionJudge& judge, std::vector<PacketVerdicts>& out);
  // Judges, as complete, the connections whose wait is over.
  void expire(Clock::time_point now, const ConnectionJudge& judge,
              std::vector<PacketVerdicts>& out);
  // When `expire` next has work, if ever.
  std::optional<Clock::time_point> nextDeadline() const;
  std::size_t size() const { return held_.size(); }

 private:
  struct Connection {
    ConnectionKey key{};
    Clock::time_point since;
    std::uint32_t base = 0;             // sequence number of the first byte
    std::uint32_t acknowledgement = 0;  // of the latest held packet
    bool toBlockedAddress = false;
    bool finished = false;
    std::size_t passes = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<std::size_t, std::size_t>> filled;  // [begin, end), sorted, disjoint
    std::vector<HeldPacket> packets;
  };
  using Order = std::list<Connection>;

  void place(Connection& connection, const TcpSegment& segment);
  std::size_t contiguous(const Connection& connection) const;
  void judge(Order::iterator at, bool complete, Clock::time_point now, const ConnectionJudge& judge,
             std::vector<PacketVerdicts>& out);
  void remember(const Connection& connection, QueueVerdict verdict, Clock::time_point now);
  void forgetOldest();

  Limits limits_;
  std::size_t totalBytes_ = 0;  // of every held connection's `bytes`
  Order held_;                  // oldest first
  std::unordered_map<ConnectionKey, Order::iterator, ConnectionKeyHash> index_;
  struct Decided {
    QueueVerdict verdict;
    Clock::time_point until;
    std::uint32_t base;
    std::uint32_t acknowledgement;
  };
  std::unordered_map<ConnectionKey, Decided, ConnectionKeyHash> decided_;
  std::list<std::pair<ConnectionKey, Clock::time_point>> decidedOrder_;
};

}  // namespace kolvex::platform
