#include "client/ServiceClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "client/ServiceRequests.hpp"

namespace kolvex::client {
namespace {

using Clock = std::chrono::steady_clock;

// Replies carry one commitment at most; anything far larger is not the service talking.
constexpr std::uint32_t kLargestReply = 16u << 20;

// The socket is enabled by the package, so an absent or refusing socket means the units were
// stopped or failed, and a service that takes the connection but never answers is stuck; the
// hint names where to read why and how to clear a failed state.
constexpr const char* kUnreachableHint =
    "\"systemctl status kolvex-blocker kolvex-blocker.socket\" shows why; "
    "\"sudo systemctl reset-failed kolvex-blocker kolvex-blocker.socket\" and \"sudo systemctl "
    "start kolvex-blocker.socket\" start it again once the cause is fixed.";

// "5 seconds", "2 minutes": a limit as the user reads it.
std::string limitText(std::chrono::milliseconds limit) {
  if (limit >= std::chrono::minutes(1) && limit % std::chrono::minutes(1) == limit.zero()) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  const auto seconds =
      std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(limit).count());
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The deadline passed; roundTrip words it, knowing the request and its limit.
Error lateError() {
  return clientError(ClientFailure::timedOut, {});
}

// A start that was sent may have gone through all the same: only the service's status can tell.
// `sent` is what the request may still have done: a start or an extend carries on without us.
Error timedOutError(std::chrono::milliseconds limit, wire::Selector sent) {
  std::string message = "The blocker service did not answer within " + limitText(limit) + ". ";
  if (sent == wire::Selector::startBlock)
    message += "The block may still have started: check with \"tarnlock status\". ";
  if (sent == wire::Selector::extendBlock)
    message += "The block may still have grown: check with \"tarnlock status\". ";
  return clientError(ClientFailure::timedOut, message + kUnreachableHint);
}

// Waits until `fd` is ready for `events`, or fails when the deadline passes first. An error or
// a hang-up counts as ready: the call that follows reports it.
bool awaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return true;
  }
}

Error closedError() {
  return clientError(
      ClientFailure::closed,
      "The blocker service closed the connection without answering. It answers only the "
      "tarnlock installed by the administrator, run by an ordinary user.");
}

// The service refused this connection for load: this user holds too many connections to it.
Error busyError() {
  return clientError(
      ClientFailure::busy,
      "The blocker service is busy: too many connections of this user are open. Try again in a "
      "moment.");
}

// An answer that does not read keeps the reader's sentence; only its kind changes.
Error unreadable(Error error) {
  return clientError(ClientFailure::protocol, std::move(error.message));
}

Result<wire::PairReply> pairReply(const std::string& body) {
  auto reply = wire::decodePairReply(body);
  if (!reply) return fail(unreadable(reply.error()));
  return reply;
}

}  // namespace

Result<ServiceClient> ServiceClient::connect(const std::filesystem::path& socketPath,
                                             AnswerLimits limits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.native().size() >= sizeof address.sun_path) {
    return fail(clientError(ClientFailure::unreachable,
                            "The socket path " + socketPath.string() + " is too long."));
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return fail(clientError(ClientFailure::unreachable,
                            std::string("Can't create a socket: ") + std::strerror(errno)));
  // A local connect waits only while the listener's backlog is full, and at most this long.
  // (Zero would mean no limit at all.)
  const auto quick = std::max(std::chrono::microseconds(1),
                              std::chrono::duration_cast<std::chrono::microseconds>(limits.quick));
  const timeval bound{.tv_sec = static_cast<time_t>(quick.count() / 1'000'000),
                      .tv_usec = static_cast<suseconds_t>(quick.count() % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN) return fail(timedOutError(limits.quick, wire::Selector::blockerVersion));
    return fail(clientError(ClientFailure::unreachable,
                            "Can't reach the blocker service at " + socketPath.string() + " (" +
                                std::strerror(error) + "). " + kUnreachableHint));
  }
  return ServiceClient(fd, limits);
}

ServiceClient::ServiceClient(ServiceClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), limits_(other.limits_), nextId_(other.nextId_) {}

ServiceClient::~ServiceClient() {
  if (fd_ >= 0) ::close(fd_);
}

void ServiceClient::interrupt() const {
  // Wakes a blocked send or receive at once; the descriptor stays open until the destructor,
  // so it cannot be reused under a call in progress.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Result<wire::PairReply> ServiceClient::startBlock(const std::string& commitmentJson) {
  auto body = roundTrip(wire::Selector::startBlock, commitmentJson);
  if (!body) return fail(body.error());
  return pairReply(*body);
}

Result<wire::PairReply> ServiceClient::extendBlock(const std::string& commitmentJson) {
  auto body = roundTrip(wire::Selector::extendBlock, commitmentJson);
  if (!body) return fail(body.error());
  return pairReply(*body);
}

Result<wire::PairReply> ServiceClient::blockStatus() {
  auto body = roundTrip(wire::Selector::blockStatus, {});
  if (!body) return fail(body.error());
  return pairReply(*body);
}

Result<wire::PairReply> ServiceClient::listPlans() {
  auto body = roundTrip(wire::Selector::listPlans, {});
  if (!body) return fail(body.error());
  return pairReply(*body);
}

Result<wire::PairReply> ServiceClient::savePlan(const std::string& planJson) {
  auto body = roundTrip(wire::Selector::savePlan, planJson);
  if (!body) return fail(body.error());
  return pairReply(*body);
}

Result<wire::PairReply> ServiceClient::removePlan(const std::string& id) {
  auto body = roundTrip(wire::Selector::removePlan, id);
  if (!body) return fail(body.error());
  return pairReply(*body);
}

Result<std::int64_t> ServiceClient::blockerVersion() {
  return numberReply(wire::Selector::blockerVersion);
}

Result<std::int64_t> ServiceClient::execDenial() {
  return numberReply(wire::Selector::execDenial);
}

Result<std::int64_t> ServiceClient::numberReply(wire::Selector selector) {
  auto body = roundTrip(selector, {});
  if (!body) return fail(body.error());
  auto number = wire::decodeVersionReply(*body);
  if (!number) return fail(unreadable(number.error()));
  return *number;
}

Result<std::string> ServiceClient::roundTrip(wire::Selector selector, const std::string& payload) {
  const std::uint32_t id = nextId_++;
  // An extend resolves its new websites and writes the network part again, as a start does.
  const bool changesBlock =
      selector == wire::Selector::startBlock || selector == wire::Selector::extendBlock;
  const auto limit = changesBlock ? limits_.start : limits_.quick;
  auto frame = exchange(wire::encodeRequest(id, selector, payload), Clock::now() + limit);
  if (!frame) {
    if (failureOf(frame.error()) != ClientFailure::timedOut) return fail(frame.error());
    // An answer may still come: the connection is of no further use.
    interrupt();
    return fail(timedOutError(limit, selector));
  }
  if (wire::isBusyNotice(*frame)) return fail(busyError());
  if (frame->id != id)
    return fail(
        clientError(ClientFailure::protocol, "The blocker service answered another request."));
  return std::move(frame->body);
}

Result<wire::ReplyFrame> ServiceClient::exchange(const std::string& request,
                                                 Clock::time_point deadline) {
  // A connection the service refused for load is closed before the request is out; the busy
  // notice it left is still there to read, so a failed send goes on to the read.
  for (std::size_t sent = 0; sent < request.size();) {
    if (!awaitReady(fd_, POLLOUT, deadline)) return fail(lateError());
    const auto written =
        ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) break;
    sent += static_cast<std::size_t>(written);
  }
  auto length = readExactly(4, deadline);
  if (!length) return fail(length.error());
  const auto size = wire::frameLength(*length);
  if (size > kLargestReply)
    return fail(clientError(ClientFailure::protocol,
                            "The blocker service sent a reply too large to read."));
  auto rest = readExactly(size, deadline);
  if (!rest) return fail(rest.error());
  auto frame = wire::splitReplyFrame(*rest);
  if (!frame) return fail(unreadable(frame.error()));
  return frame;
}

Result<std::string> ServiceClient::readExactly(std::size_t size, Clock::time_point deadline) {
  std::string bytes(size, '\0');
  for (std::size_t got = 0; got < size;) {
    if (!awaitReady(fd_, POLLIN, deadline)) return fail(lateError());
    const auto count = ::recv(fd_, bytes.data() + got, size - got, MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return fail(closedError());
    got += static_cast<std::size_t>(count);
  }
  return bytes;
}

}  // namespace kolvex::client
