#include <linux/netlink.h>
#include <sys/socket.h>

#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/exec/ExecEvents.hpp"
#include "platform/exec/linux/ConnectorSocket.hpp"
#include "platform/exec/linux/LinuxExecEvents.hpp"
#include "platform/exec/linux/ProcConnector.hpp"

namespace kolvex::platform {
namespace {

constexpr std::string_view kLogPrefix = "Kolvex blocker exec events unavailable: ";

// Datagrams read before the reading thread looks at its other work again.
constexpr int kDatagramsPerTurn = 256;

// Reads the connector on a thread of its own with Asio, so that a storm of program starts
// never holds up the client transport, and hands each report to the sink. `reading_` and
// `armed_` belong to that thread; the subscription flag to the service queue.
class LinuxExecEvents final : public ExecEventSource {
 public:
  LinuxExecEvents(ConnectorSocket connector, std::shared_ptr<SystemLog> log)
      : translate_(std::move(connector.translation)),
        log_(std::move(log)),
        socket_(io_, connector.socket.release()) {}

  ~LinuxExecEvents() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  void setSink(ExecEventSink* sink) override {
    std::lock_guard lock(sinkMutex_);
    sink_ = sink;
  }

  void subscribe() override {
    if (subscribed_.exchange(true)) return;
    // The plain form first: a kernel that does not filter per socket takes only that one, a
    // kernel that does then narrows it to program starts and user-ID changes.
    send(connector::controlMessage(true, false, ++sequence_));
    send(connector::controlMessage(true, true, ++sequence_));
    // Reports queue in the socket from here on, so none is missed before reading begins.
    asio::post(io_, [this] {
      reading_ = true;
      arm();
    });
  }

  bool delivering() const override { return subscribed_ && !stopped_; }

  void unsubscribe() override {
    if (!subscribed_.exchange(false)) return;
    asio::post(io_, [this] {
      reading_ = false;
      asio::error_code ignored;
      socket_.cancel(ignored);
    });
    send(connector::controlMessage(false, false, ++sequence_));
  }

 private:
  void send(const std::vector<std::uint8_t>& message) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket_.native_handle(), message.data(), message.size(), 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
      logOnce(posixError(errno, "subscribe to process events").message);
    }
  }

  // A cancelled wait may end after a new subscription already asked for reading again: that
  // request found the old wait still armed and left it to this handler, which must re-arm.
  void arm() {
    if (!reading_ || armed_) return;
    armed_ = true;
    socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [this](const asio::error_code& error) {
                         armed_ = false;
                         if (error && error != asio::error::operation_aborted) {
                           stop("wait for process events: " + error.message());
                           return;
                         }
                         if (!error) readAvailable();
                         arm();
                       });
  }

  void readAvailable() {
    for (int i = 0; i < kDatagramsPerTurn && reading_; ++i) {
      const ssize_t size = ::recv(socket_.native_handle(), buffer_.data(), buffer_.size(), 0);
      if (size >= 0) {
        deliver(connector::parseDatagram({buffer_.data(), static_cast<std::size_t>(size)}));
      } else if (errno == ENOBUFS) {
        // The kernel dropped reports for want of room; the socket goes on working.
        deliverLost();
      } else if (errno != EINTR) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          stop(posixError(errno, "read process events").message);
        }
        return;
      }
    }
  }

  void deliver(const connector::Datagram& datagram) {
    std::lock_guard lock(sinkMutex_);
    if (sink_ == nullptr) return;
    for (const int pid : datagram.executed) {
      if (const auto own = translate_(pid)) sink_->executed(*own);
    }
    for (const int pid : datagram.idsChanged) {
      if (const auto own = translate_(pid)) sink_->idsChanged(*own);
    }
    // What a malformed datagram held can no longer be told; a scan finds it anyway.
    if (datagram.malformed) sink_->lost();
  }

  void deliverLost() {
    std::lock_guard lock(sinkMutex_);
    if (sink_ != nullptr) sink_->lost();
  }

  // Reading ends for good: what was kept of processes no longer holds, and the scan alone finds
  // the programs started from now on.
  void stop(const std::string& message) {
    reading_ = false;
    stopped_ = true;
    logOnce(message);
    deliverLost();
  }

  // Reports stopped while they were wanted: the scan alone now finds the programs started.
  void logOnce(const std::string& message) {
    if (!logged_.exchange(true)) log_->write(Severity::warning, std::string(kLogPrefix) + message);
  }

  PidTranslation translate_;
  std::shared_ptr<SystemLog> log_;
  std::atomic<bool> subscribed_ = false;
  std::atomic<std::uint32_t> sequence_ = 0;
  std::atomic<bool> logged_ = false;
  std::atomic<bool> stopped_ = false;
  std::mutex sinkMutex_;
  ExecEventSink* sink_ = nullptr;
  bool reading_ = false;
  bool armed_ = false;
  std::array<std::uint8_t, 8192> buffer_{};
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::posix::stream_descriptor socket_;
  std::thread thread_{[this] { io_.run(); }};  // last: starts once everything above exists
};

}  // namespace

std::shared_ptr<ExecEventSource> makeLinuxExecEvents(std::shared_ptr<SystemLog> log) {
  auto connector = openConnectorSocket();
  if (!connector) {
    // Expected where the kernel's connector is out of reach (a container, an unprivileged
    // namespace): the one-second scan does the work, so nothing needs an admin's action.
    log->write(Severity::notice, std::string(kLogPrefix) + connector.error().message);
    return nullptr;
  }
  return std::make_shared<LinuxExecEvents>(std::move(*connector), std::move(log));
}

}  // namespace kolvex::platform
