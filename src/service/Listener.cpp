#include "service/Listener.hpp"

#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "service/Connection.hpp"
#include "service/PeerCredentials.hpp"
#include "service/PeerPersons.hpp"
#include "service/SingleInstance.hpp"

namespace kolvex {
namespace {

using asio::local::stream_protocol;

// The first listening stream socket that systemd passed, if any.
std::optional<int> activatedSocket() {
  const int count = sd_listen_fds(1);
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
    if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) > 0) return fd;
  }
  return std::nullopt;
}

// Binds `path` itself. A socket left there by an earlier run is replaced, but only when nothing
// answers on it any more; anything else at the path is left alone and makes the bind fail.
Result<int> boundSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    return fail(posixError(ENAMETOOLONG, "bind " + path.string()));
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(posixError(errno, "socket"));
  if (socketAnswers(path)) {
    ::close(fd);
    return fail(Error{"Listener", EADDRINUSE, "another process serves " + path.string()});
  }
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
  // Every user may connect; the peer check decides who is served.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(posixError(error, "listen on " + path.string()));
  }
  return fd;
}

}  // namespace

// Connections one person may hold at once, whatever user IDs of theirs connect (their own, a
// subordinate one, one in a user namespace of theirs). Past it, a connection is refused with
// the busy notice before its peer is checked, so one person cannot use up the service's
// descriptors or the time of its one I/O thread.
constexpr std::size_t kMaxConnectionsPerUser = 64;
// Connections of everyone together: well below the descriptors the service raises its limit
// to (the hard limit, 20,000 or more under systemd), so that files, tools and the gate always
// find one, however many users connect.
constexpr std::size_t kMaxConnections = 4096;

// Memory freed by a burst of closed connections goes back to the system a moment after the
// burst, once per such moment however long the burst lasts.
constexpr std::size_t kBurstWorthTrimming = 32;
constexpr auto kTrimDelay = std::chrono::seconds(1);

struct Listener::Impl {
  Impl(BlockerService& service, std::optional<PeerRequirement> requirement, ListenerOptions options)
      : requirement(std::move(requirement)), options(std::move(options)) {
    requests.startBlock = [&service](RequestPayload payload, std::uint32_t caller, Reply reply) {
      service.startBlock(std::move(payload), caller, std::move(reply));
    };
    requests.extendBlock = [&service](RequestPayload payload, std::uint32_t caller, Reply reply) {
      service.extendBlock(std::move(payload), caller, std::move(reply));
    };
    requests.blockStatus = [&service](std::uint32_t caller, Reply reply) {
      service.blockStatus(caller, std::move(reply));
    };
    requests.listPlans = [&service](std::uint32_t caller, Reply reply) {
      service.listPlans(caller, std::move(reply));
    };
    requests.savePlan = [&service](RequestPayload payload, std::uint32_t caller, Reply reply) {
      service.savePlan(std::move(payload), caller, std::move(reply));
    };
    requests.removePlan = [&service](RequestPayload payload, std::uint32_t caller, Reply reply) {
      service.removePlan(std::move(payload), caller, std::move(reply));
    };
    requests.blockerVersion = [&service] { return service.blockerVersion(); };
    requests.execDenial = [&service] {
      return static_cast<std::int64_t>(service.execDenialState());
    };
    accepts = [&service](std::uint32_t user) { return service.shouldAcceptConnection(user); };
  }

  ClientRequests requests;
  std::function<bool(std::uint32_t)> accepts;
  std::optional<PeerRequirement> requirement;
  ListenerOptions options;
  asio::io_context io{1};
  stream_protocol::acceptor acceptor{io};
  asio::steady_timer retry{io};
  asio::steady_timer trim{io};
  // I/O thread only, like everything below.
  std::array<char, 65536> readBuffer{};
  MemoryBudget budget;
  std::unordered_map<std::uint32_t, std::size_t> connectionsOfUser;  // by person
  std::size_t connections = 0;
  PeerPersons persons{options.subordinateIds};
  std::size_t closedSinceTrim = 0;
  bool trimPending = false;

  void accept() {
    acceptor.async_accept([this](const asio::error_code& error, stream_protocol::socket peer) {
      if (error == asio::error::operation_aborted) return;
      if (error) {
        // Out of descriptors and the like: try again shortly rather than spin.
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([this](const asio::error_code&) { accept(); });
        return;
      }
      admit(std::move(peer));
      accept();
    });
  }

  // A refused peer is closed without a word, before any of its bytes is read; one refused for
  // load gets the busy notice first.
  void admit(stream_protocol::socket peer) {
    if (!requirement) return;
    const auto claimed = peerIdentity(peer.native_handle());
    if (!claimed) return;
    const std::uint32_t person = persons.personOf(claimed->uid, claimed->pid);
    if (const auto held = connectionsOfUser.find(person);
        connections >= kMaxConnections ||
        (held != connectionsOfUser.end() && held->second >= kMaxConnectionsPerUser)) {
      refuseAsBusy(peer);
      return;
    }
    const auto user = verifiedPeerUser(peer.native_handle(), *requirement);
    // The effective user the check verified is the one SO_PEERCRED named, so the person holds.
    if (!user || *user != claimed->uid || !accepts(*user)) return;
    ++connectionsOfUser[person];
    ++connections;
    std::make_shared<Connection>(
        std::move(peer), requests, *user, readBuffer, budget, [this, person] { release(person); },
        person)
        ->start();
  }

  // The notice fits any fresh socket's buffer; a send that would wait is given up.
  static void refuseAsBusy(stream_protocol::socket& peer) {
    const auto notice = wire::encodeBusyNotice();
    [[maybe_unused]] const auto sent =
        ::send(peer.native_handle(), notice.data(), notice.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  void release(std::uint32_t person) {
    --connections;
    if (const auto found = connectionsOfUser.find(person);
        found != connectionsOfUser.end() && --found->second == 0) {
      connectionsOfUser.erase(found);
    }
    if (++closedSinceTrim < kBurstWorthTrimming || trimPending) return;
    trimPending = true;
    trim.expires_after(kTrimDelay);
    trim.async_wait([this](const asio::error_code& error) {
      if (error) return;
      trimPending = false;
      closedSinceTrim = 0;
      ::malloc_trim(0);
    });
  }
};

Listener::Listener(BlockerService& service, std::optional<PeerRequirement> requirement,
                   ListenerOptions options)
    : impl_(std::make_unique<Impl>(service, std::move(requirement), std::move(options))) {}

Listener::~Listener() = default;

Result<void> Listener::open() {
  std::optional<int> fd;
  if (impl_->options.takeActivatedSocket) fd = activatedSocket();
  if (!fd) {
    auto bound = boundSocket(impl_->options.socketPath);
    if (!bound) return fail(bound.error());
    fd = *bound;
  }
  asio::error_code error;
  impl_->acceptor.assign(stream_protocol(), *fd, error);
  if (error) {
    ::close(*fd);
    return fail(Error{"Asio", error.value(), error.message()});
  }
  impl_->accept();
  return {};
}

void Listener::run() {
  // Keeps the loop alive even without a socket: the process serves until it is stopped.
  auto work = asio::make_work_guard(impl_->io);
  impl_->io.run();
}

}  // namespace kolvex
