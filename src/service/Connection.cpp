#include "service/Connection.hpp"

#include <asio/post.hpp>
#include <asio/write.hpp>

namespace kolvex {

Connection::Connection(asio::local::stream_protocol::socket socket, BlockerService& service,
                       std::uint32_t caller)
    : socket_(std::move(socket)), service_(service), caller_(caller) {}

void Connection::start() {
  readMore();
}

void Connection::readMore() {
  socket_.async_read_some(
      asio::buffer(buffer_),
      [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
        if (error) {
          // The peer has gone or stopped sending; answers still owed are written if it listens.
          self->readEnded_ = true;
          self->closeIfIdle();
          return;
        }
        std::vector<wire::Request> requests;
        const auto consumed = self->reader_.consume({self->buffer_.data(), size}, requests);
        for (auto& request : requests) self->handle(std::move(request));
        if (!consumed) {
          // A broken frame or an unknown selector: this connection only is closed.
          self->close();
          return;
        }
        if (self->outstanding() >= kMaxOutstanding) {
          self->readPaused_ = true;
          return;
        }
        self->readMore();
      });
}

void Connection::handle(wire::Request request) {
  switch (request.selector) {
    case wire::Selector::blockerVersion:
      send(wire::encodeVersionReply(request.id, service_.blockerVersion()));
      break;
    case wire::Selector::startBlock:
      ++pendingReplies_;
      service_.startBlock(std::move(request.payload), caller_, pairReply(request.id));
      break;
    case wire::Selector::blockStatus:
      ++pendingReplies_;
      service_.blockStatus(caller_, pairReply(request.id));
      break;
  }
}

// Called on the service queue; hands the answer to the I/O thread.
Reply Connection::pairReply(std::uint32_t id) {
  return [self = shared_from_this(), executor = socket_.get_executor(), id](
             std::optional<std::string> data, std::optional<std::string> message) {
    auto frame = wire::encodePairReply(id, {std::move(data), std::move(message)});
    asio::post(executor, [self, frame = std::move(frame)]() mutable {
      --self->pendingReplies_;
      self->send(std::move(frame));
      self->resumeReading();
    });
  };
}

void Connection::send(std::string frame) {
  if (!socket_.is_open()) return;
  outbox_.push_back(std::move(frame));
  if (!writing_) writeNext();
}

void Connection::writeNext() {
  if (outbox_.empty()) {
    writing_ = false;
    closeIfIdle();
    return;
  }
  writing_ = true;
  asio::async_write(socket_, asio::buffer(outbox_.front()),
                    [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                      if (error) {
                        self->close();
                        return;
                      }
                      self->outbox_.pop_front();
                      self->resumeReading();
                      self->writeNext();
                    });
}

void Connection::resumeReading() {
  if (!readPaused_ || outstanding() >= kMaxOutstanding || !socket_.is_open()) return;
  readPaused_ = false;
  readMore();
}

void Connection::closeIfIdle() {
  if (readEnded_ && pendingReplies_ == 0 && !writing_) close();
}

// A write in flight still owns its buffer in outbox_; it ends with an error and the queue is
// freed with the connection.
void Connection::close() {
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace kolvex
