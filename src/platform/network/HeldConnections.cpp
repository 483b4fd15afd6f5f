#include "platform/network/HeldConnections.hpp"

#include <algorithm>
#include <cstring>

namespace kolvex::platform {
namespace {

// How many decisions are remembered at most, per connection that may be held.
constexpr std::size_t kRememberedPerHeld = 4;
// How far past its first byte a packet may lie to take a remembered decision: the first bytes
// and what the client sent right behind them before the decision reached the kernel.
constexpr std::uint32_t kRememberedStream = 1u << 20;

}  // namespace

void HeldConnections::add(const TcpSegment& segment, HeldPacket packet, bool toBlockedAddress,
                          Clock::time_point now, const ConnectionJudge& judge,
                          std::vector<PacketVerdicts>& out) {
  if (const auto known = decided_.find(segment.key); known != decided_.end()) {
    // A new connection's server starts its stream elsewhere: its acknowledgement differs.
    if (segment.sequence - known->second.base < kRememberedStream &&
        segment.acknowledgement == known->second.acknowledgement) {
      out.push_back(PacketVerdicts{known->second.verdict, {packet}});
      return;
    }
    decided_.erase(known);  // another connection on the same ports
  }
  auto found = index_.find(segment.key);
  if (found == index_.end()) {
    // Before the client's first byte (the handshake's last acknowledgement) there is nothing to
    // hold: the packet goes on, and the connection is queued again with its first bytes.
    if (segment.payload.empty()) {
      out.push_back(PacketVerdicts{QueueVerdict::pass, {packet}});
      return;
    }
    if (held_.size() >= limits_.maxConnections) this->judge(held_.begin(), true, now, judge, out);
    Connection connection;
    connection.key = segment.key;
    connection.since = now;
    connection.base = segment.sequence;
    held_.push_back(std::move(connection));
    found = index_.emplace(segment.key, std::prev(held_.end())).first;
  }
  Connection& connection = *found->second;
  // An acknowledgement of the server's answer to bytes that went on: nothing to judge anew.
  if (segment.payload.empty() && !segment.finishes && connection.packets.empty()) {
    out.push_back(PacketVerdicts{QueueVerdict::pass, {packet}});
    return;
  }
  connection.toBlockedAddress = connection.toBlockedAddress || toBlockedAddress;
  connection.packets.push_back(packet);
  connection.acknowledgement = segment.acknowledgement;
  connection.finished = connection.finished || segment.finishes;
  totalBytes_ -= connection.bytes.size();
  place(connection, segment);
  totalBytes_ += connection.bytes.size();
  const bool complete = connection.finished || connection.packets.size() >= limits_.maxPackets ||
                        contiguous(connection) >= limits_.maxBytes;
  this->judge(found->second, complete, now, judge, out);
  // Over the bound in all: the oldest go first, this one too if it is the oldest.
  while (totalBytes_ > limits_.maxTotalBytes && !held_.empty()) {
    this->judge(held_.begin(), true, now, judge, out);
  }
}

void HeldConnections::expire(Clock::time_point now, const ConnectionJudge& judge,
                             std::vector<PacketVerdicts>& out) {
  while (!held_.empty() && held_.front().since + limits_.wait <= now) {
    this->judge(held_.begin(), true, now, judge, out);
  }
  while (!decidedOrder_.empty() && decidedOrder_.front().second <= now) forgetOldest();
}

std::optional<HeldConnections::Clock::time_point> HeldConnections::nextDeadline() const {
  std::optional<Clock::time_point> next;
  if (!held_.empty()) next = held_.front().since + limits_.wait;
  if (!decidedOrder_.empty() && (!next || decidedOrder_.front().second < *next)) {
    next = decidedOrder_.front().second;
  }
  return next;
}

// Copies the part of the segment that falls within the first `maxBytes` of the stream. Bytes
// before the first one (a retransmission of what came before the connection was seen) and
// beyond the bound are not kept.
void HeldConnections::place(Connection& connection, const TcpSegment& segment) {
  const auto offset = static_cast<std::int32_t>(segment.sequence - connection.base);
  if (offset < 0 || segment.payload.empty()) return;
  const std::size_t begin = static_cast<std::size_t>(offset);
  if (begin >= limits_.maxBytes) return;
  const std::size_t end = std::min(begin + segment.payload.size(), limits_.maxBytes);
  if (connection.bytes.size() < end) connection.bytes.resize(end);
  std::memcpy(connection.bytes.data() + begin, segment.payload.data(), end - begin);
  auto& filled = connection.filled;
  filled.emplace_back(begin, end);
  std::sort(filled.begin(), filled.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& range : filled) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  filled = std::move(merged);
}

std::size_t HeldConnections::contiguous(const Connection& connection) const {
  const auto& filled = connection.filled;
  return !filled.empty() && filled.front().first == 0 ? filled.front().second : 0;
}

// Asks the judge about the bytes from the first one up to the first gap. `wait` or `pass` on a
// complete connection is taken as a refusal, as the judge promised never to answer so.
void HeldConnections::judge(Order::iterator at, bool complete, Clock::time_point now,
                            const ConnectionJudge& judge, std::vector<PacketVerdicts>& out) {
  const std::span<const std::uint8_t> bytes(at->bytes.data(), contiguous(*at));
  QueueVerdict verdict =
      judge ? judge(bytes, at->toBlockedAddress, complete) : QueueVerdict::accept;
  if (verdict == QueueVerdict::pass && !complete && at->passes >= limits_.maxPasses) {
    verdict = QueueVerdict::wait;
  }
  if (verdict == QueueVerdict::wait && !complete) return;
  if (verdict == QueueVerdict::pass && !complete) {
    // The bytes go on; the connection waits again, now as the newest.
    ++at->passes;
    at->since = now;
    out.push_back(PacketVerdicts{QueueVerdict::pass, std::move(at->packets)});
    at->packets.clear();
    held_.splice(held_.end(), held_, at);
    return;
  }
  if (verdict == QueueVerdict::wait || verdict == QueueVerdict::pass) {
    verdict = QueueVerdict::refuse;
  }
  remember(*at, verdict, now);
  out.push_back(PacketVerdicts{verdict, std::move(at->packets)});
  totalBytes_ -= at->bytes.size();
  index_.erase(at->key);
  held_.erase(at);
}

void HeldConnections::remember(const Connection& connection, QueueVerdict verdict,
                               Clock::time_point now) {
  if (decidedOrder_.size() >= limits_.maxConnections * kRememberedPerHeld) forgetOldest();
  const auto until = now + limits_.remembered;
  decided_.insert_or_assign(connection.key,
                            Decided{verdict, until, connection.base, connection.acknowledgement});
  decidedOrder_.emplace_back(connection.key, until);
}

// A later decision for the same ports has an entry of its own further back in the order.
void HeldConnections::forgetOldest() {
  const auto& [key, until] = decidedOrder_.front();
  if (const auto found = decided_.find(key);
      found != decided_.end() && found->second.until == until) {
    decided_.erase(found);
  }
  decidedOrder_.pop_front();
}

}  // namespace kolvex::platform
