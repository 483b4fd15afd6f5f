#include "client/ServiceClient.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "client/ServiceRequests.hpp"

namespace kolvex::client {
namespace {

// Replies carry one commitment at most; anything far larger is not the service talking.
constexpr std::uint32_t kLargestReply = 16u << 20;

// The socket is enabled by the package, so an absent or refusing socket means the units were
// stopped or failed; the hint names where to read why and how to clear a failed state.
constexpr const char* kUnreachableHint =
    "\"systemctl status kolvex-blocker kolvex-blocker.socket\" shows why it is not running; "
    "\"sudo systemctl reset-failed kolvex-blocker kolvex-blocker.socket\" and \"sudo systemctl "
    "start kolvex-blocker.socket\" start it again once the cause is fixed.";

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

Result<ServiceClient> ServiceClient::connect(const std::filesystem::path& socketPath) {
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
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(clientError(ClientFailure::unreachable,
                            "Can't reach the blocker service at " + socketPath.string() + " (" +
                                std::strerror(error) + "). " + kUnreachableHint));
  }
  return ServiceClient(fd);
}

ServiceClient::ServiceClient(ServiceClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), nextId_(other.nextId_) {}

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

Result<wire::PairReply> ServiceClient::blockStatus() {
  auto body = roundTrip(wire::Selector::blockStatus, {});
  if (!body) return fail(body.error());
  return pairReply(*body);
}

Result<std::int64_t> ServiceClient::blockerVersion() {
  auto body = roundTrip(wire::Selector::blockerVersion, {});
  if (!body) return fail(body.error());
  auto version = wire::decodeVersionReply(*body);
  if (!version) return fail(unreadable(version.error()));
  return *version;
}

Result<std::int64_t> ServiceClient::execDenial() {
  auto body = roundTrip(wire::Selector::execDenial, {});
  if (!body) return fail(body.error());
  auto state = wire::decodeVersionReply(*body);
  if (!state) return fail(unreadable(state.error()));
  return *state;
}

Result<std::string> ServiceClient::roundTrip(wire::Selector selector, const std::string& payload) {
  const std::uint32_t id = nextId_++;
  const std::string request = wire::encodeRequest(id, selector, payload);
  // A connection the service refused for load is closed before the request is out; the busy
  // notice it left is still there to read, so a failed send goes on to the read.
  for (std::size_t sent = 0; sent < request.size();) {
    const auto written = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    sent += static_cast<std::size_t>(written);
  }
  auto length = readExactly(4);
  if (!length) return fail(length.error());
  const auto size = wire::frameLength(*length);
  if (size > kLargestReply)
    return fail(clientError(ClientFailure::protocol,
                            "The blocker service sent a reply too large to read."));
  auto rest = readExactly(size);
  if (!rest) return fail(rest.error());
  auto frame = wire::splitReplyFrame(*rest);
  if (!frame) return fail(unreadable(frame.error()));
  if (wire::isBusyNotice(*frame)) return fail(busyError());
  if (frame->id != id)
    return fail(
        clientError(ClientFailure::protocol, "The blocker service answered another request."));
  return std::move(frame->body);
}

Result<std::string> ServiceClient::readExactly(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t got = 0; got < size;) {
    const auto count = ::recv(fd_, bytes.data() + got, size - got, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return fail(closedError());
    got += static_cast<std::size_t>(count);
  }
  return bytes;
}

}  // namespace kolvex::client
