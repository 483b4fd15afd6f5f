#pragma once

#include <asio/local/stream_protocol.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "protocol/WireFormat.hpp"
#include "service/BlockerService.hpp"
#include "service/MemoryBudget.hpp"

namespace kolvex {

// What a connection asks of the service. The listener binds these to the one BlockerService;
// the replies of start, extend and status come back on the service queue.
struct ClientRequests {
  std::function<void(RequestPayload, std::uint32_t caller, Reply)> startBlock;
  std::function<void(RequestPayload, std::uint32_t caller, Reply)> extendBlock;
  std::function<void(std::uint32_t caller, Reply)> blockStatus;
  std::function<std::int64_t()> blockerVersion;
  std::function<std::int64_t()> execDenial;
  std::function<void(std::uint32_t caller, Reply)> listPlans;
  std::function<void(RequestPayload, std::uint32_t caller, Reply)> savePlan;
  std::function<void(RequestPayload, std::uint32_t caller, Reply)> removePlan;
};

// One admitted client. Lives on the I/O thread: every member is touched only there. Replies
// from the service queue are posted back to it; each keeps the connection alive until it has
// been written (or dropped, once the peer has gone), so nothing a request does depends on
// whether its client is still there.
//
// Bytes are read only when the socket is readable, into a buffer that all connections of the
// I/O thread share, and never past the end of the frame being read: each read completes at
// most one request, and whatever the client sends beyond the requests it may have waiting
// stays in the socket. An idle or stalled connection therefore holds no read buffer at all.
//
// What a connection holds counts against its user's share of the budget: a payload from the
// moment its header is read (room is taken before its first byte, so a frame once begun can
// always be finished) until its reply comes back, and each reply until it is written. Without
// room the connection stops reading until its user's requests are answered.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `requests`, `readBuffer` and `budget` outlive every connection; `onClose` runs once, on the
  // I/O thread, when the socket is closed. `person` is whose share of the budget the connection
  // uses: the caller, or the user whose subordinate ID or user namespace the caller is.
  Connection(asio::local::stream_protocol::socket socket, const ClientRequests& requests,
             std::uint32_t caller, std::span<char> readBuffer, MemoryBudget& budget,
             std::function<void()> onClose, std::optional<std::uint32_t> person = std::nullopt);

  void start();

  // Requests of one connection that may wait for their replies at a time (handed to the
  // service or written but not yet taken by the client); beyond that the connection is not
  // read until some are answered, so a client that sends without reading cannot make the
  // service hold more and more.
  static constexpr std::size_t kMaxOutstanding = 16;

 private:
  void waitForBytes();
  void readAvailable();
  bool readOnce();
  bool roomForFrame();
  void handle(wire::Request request);
  Reply pairReply(std::uint32_t id, std::size_t payloadCharge);
  void send(std::string frame);
  void writeNext();
  void endInput();
  void closeIfIdle();
  void resumeReading();
  std::size_t outstanding() const { return pendingReplies_ + outbox_.size(); }
  void close();

  asio::local::stream_protocol::socket socket_;
  const ClientRequests& requests_;
  const std::uint32_t caller_;
  const std::uint32_t person_;
  std::span<char> readBuffer_;
  MemoryBudget& budget_;
  std::function<void()> onClose_;
  wire::RequestReader reader_;
  std::deque<std::string> outbox_;
  std::size_t pendingReplies_ = 0;
  std::size_t frameCharge_ = 0;   // taken for the payload being read
  std::size_t outboxCharge_ = 0;  // taken for the replies in outbox_
  bool waitingForRoom_ = false;
  bool waiting_ = false;
  bool writing_ = false;
  bool readEnded_ = false;
  bool readPaused_ = false;
};

}  // namespace kolvex
