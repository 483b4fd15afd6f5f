#pragma once

#include <array>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "service/BlockerService.hpp"
#include "service/WireFormat.hpp"

namespace kolvex {

// One admitted client. Lives on the I/O thread: every member is touched only there. Replies
// from the service queue are posted back to it; each keeps the connection alive until it has
// been written (or dropped, once the peer has gone), so nothing a request does depends on
// whether its client is still there.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::local::stream_protocol::socket socket, BlockerService& service,
             std::uint32_t caller);

  void start();

  // Requests of one connection that may wait for their replies at a time; beyond that the
  // connection is not read until some are answered, so a client that sends without reading
  // cannot make the service hold more and more.
  static constexpr std::size_t kMaxOutstanding = 16;

 private:
  void readMore();
  void handle(wire::Request request);
  void replyLater(std::uint32_t id);
  Reply pairReply(std::uint32_t id);
  void send(std::string frame);
  void writeNext();
  void closeIfIdle();
  void resumeReading();
  std::size_t outstanding() const { return pendingReplies_ + outbox_.size(); }
  void close();

  asio::local::stream_protocol::socket socket_;
  BlockerService& service_;
  const std::uint32_t caller_;
  wire::RequestReader reader_;
  std::array<char, 65536> buffer_{};
  std::deque<std::string> outbox_;
  std::size_t pendingReplies_ = 0;
  bool writing_ = false;
  bool readEnded_ = false;
  bool readPaused_ = false;
};

}  // namespace kolvex
