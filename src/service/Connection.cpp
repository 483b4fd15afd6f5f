#include "service/Connection.hpp"

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <utility>

namespace kolvex {
namespace {

// Reads taken for one connection before the others get their turn: a client streaming a large
// payload must not hold the I/O thread.
constexpr int kReadsPerTurn = 16;

}  // namespace

Connection::Connection(asio::local::stream_protocol::socket socket, const ClientRequests& requests,
                       std::uint32_t caller, std::span<char> readBuffer, MemoryBudget& budget,
                       std::function<void()> onClose, std::optional<std::uint32_t> person)
    : socket_(std::move(socket)),
      requests_(requests),
      caller_(caller),
      person_(person.value_or(caller)),
      readBuffer_(readBuffer),
      budget_(budget),
      onClose_(std::move(onClose)) {}

void Connection::start() {
  asio::error_code error;
  socket_.non_blocking(true, error);
  if (error) {
    close();
    return;
  }
  waitForBytes();
}

// Not once the input has ended: a socket at its end stays readable, and waiting on it again
// would spin the I/O thread until the last reply is out.
void Connection::waitForBytes() {
  if (waiting_ || readEnded_ || !socket_.is_open()) return;
  waiting_ = true;
  socket_.async_wait(asio::local::stream_protocol::socket::wait_read,
                     [self = shared_from_this()](const asio::error_code& error) {
                       self->waiting_ = false;
                       if (error) {
                         self->endInput();
                         return;
                       }
                       self->readAvailable();
                     });
}

void Connection::readAvailable() {
  for (int read = 0; read < kReadsPerTurn; ++read) {
    if (!socket_.is_open()) return;
    if (outstanding() >= kMaxOutstanding) {
      readPaused_ = true;
      return;
    }
    if (!roomForFrame()) return;
    if (!readOnce()) break;
  }
  waitForBytes();
}

// One read up to the end of the current frame. False when the socket has nothing more now or
// the input has ended.
bool Connection::readOnce() {
  const auto wanted = std::min(reader_.bytesToFrameEnd(), readBuffer_.size());
  asio::error_code error;
  const auto size = socket_.read_some(asio::buffer(readBuffer_.data(), wanted), error);
  if (error == asio::error::would_block || error == asio::error::try_again) return false;
  if (error) {
    // The peer has gone or stopped sending; answers still owed are written if it listens.
    endInput();
    return false;
  }
  std::vector<wire::Request> requests;
  const auto consumed = reader_.consume({readBuffer_.data(), size}, requests);
  for (auto& request : requests) handle(std::move(request));
  if (!consumed) {
    // A broken frame or an unknown selector: this connection only is closed.
    close();
    return false;
  }
  return true;
}

bool Connection::roomForFrame() {
  if (waitingForRoom_) return false;
  const auto needed = reader_.keptPayloadBytes();
  if (needed == 0 || frameCharge_ != 0) return true;
  if (budget_.tryTake(person_, needed)) {
    frameCharge_ = needed;
    return true;
  }
  waitingForRoom_ = true;
  budget_.waitForRoom(person_, [self = shared_from_this(), executor = socket_.get_executor()] {
    asio::post(executor, [self] {
      self->waitingForRoom_ = false;
      self->readAvailable();
    });
  });
  return false;
}

void Connection::handle(wire::Request request) {
  switch (request.selector) {
    case wire::Selector::blockerVersion:
      send(wire::encodeVersionReply(request.id, requests_.blockerVersion()));
      break;
    case wire::Selector::execDenial:
      send(wire::encodeVersionReply(request.id, requests_.execDenial ? requests_.execDenial() : 0));
      break;
    case wire::Selector::startBlock:
      ++pendingReplies_;
      // The room taken for the payload goes with it until the reply comes back.
      requests_.startBlock(std::move(request.payload), caller_,
                           pairReply(request.id, std::exchange(frameCharge_, 0)));
      break;
    case wire::Selector::extendBlock:
      ++pendingReplies_;
      requests_.extendBlock(std::move(request.payload), caller_,
                            pairReply(request.id, std::exchange(frameCharge_, 0)));
      break;
    case wire::Selector::blockStatus:
      ++pendingReplies_;
      requests_.blockStatus(caller_, pairReply(request.id, 0));
      break;
    case wire::Selector::listPlans:
      ++pendingReplies_;
      requests_.listPlans(caller_, pairReply(request.id, 0));
      break;
    case wire::Selector::savePlan:
      ++pendingReplies_;
      requests_.savePlan(std::move(request.payload), caller_,
                         pairReply(request.id, std::exchange(frameCharge_, 0)));
      break;
    case wire::Selector::removePlan:
      ++pendingReplies_;
      requests_.removePlan(std::move(request.payload), caller_,
                           pairReply(request.id, std::exchange(frameCharge_, 0)));
      break;
  }
}

// Called on the service queue; hands the answer to the I/O thread.
Reply Connection::pairReply(std::uint32_t id, std::size_t payloadCharge) {
  return [self = shared_from_this(), executor = socket_.get_executor(), id, payloadCharge](
             std::optional<std::string> data, std::optional<std::string> message) {
    auto frame = wire::encodePairReply(id, {std::move(data), std::move(message)});
    asio::post(executor, [self, frame = std::move(frame), payloadCharge]() mutable {
      --self->pendingReplies_;
      self->budget_.giveBack(self->person_, payloadCharge);
      self->send(std::move(frame));
      self->closeIfIdle();
      self->resumeReading();
    });
  };
}

// A reply exists already: its bytes are taken whatever room is left, and hold up reading.
void Connection::send(std::string frame) {
  if (!socket_.is_open()) return;
  budget_.take(person_, frame.size());
  outboxCharge_ += frame.size();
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
                      // Once closed, everything the connection held has been given back.
                      if (error || !self->socket_.is_open()) {
                        self->close();
                        return;
                      }
                      const auto written = self->outbox_.front().size();
                      self->outbox_.pop_front();
                      self->outboxCharge_ -= written;
                      self->budget_.giveBack(self->person_, written);
                      self->resumeReading();
                      self->writeNext();
                    });
}

void Connection::resumeReading() {
  if (!readPaused_ || readEnded_ || outstanding() >= kMaxOutstanding || !socket_.is_open()) {
    return;
  }
  readPaused_ = false;
  readAvailable();
}

void Connection::endInput() {
  readEnded_ = true;
  closeIfIdle();
}

void Connection::closeIfIdle() {
  if (readEnded_ && pendingReplies_ == 0 && !writing_) close();
}

// A write in flight still owns its buffer in outbox_; it ends with an error and the queue is
// freed with the connection.
void Connection::close() {
  asio::error_code ignored;
  socket_.close(ignored);
  budget_.giveBack(person_, std::exchange(frameCharge_, 0) + std::exchange(outboxCharge_, 0));
  if (onClose_) std::exchange(onClose_, nullptr)();
}

}  // namespace kolvex
