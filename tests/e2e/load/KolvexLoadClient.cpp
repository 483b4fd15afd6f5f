// Many connections to the service from one process, for the load scenario:
//
//   kolvex-load-client SOCKET MODE COUNT [ARGUMENT]
//
//   ask COUNT            COUNT connections, all connected before any of them sends; each asks
//                        the status and the version and reads both replies.
//   stream COUNT MIB     each sends one start frame that declares MIB MiB and streams all of
//                        it, then reads the reply.
//   stall COUNT SECONDS  each sends 10,000 status requests (as many as the socket takes) and
//                        reads nothing; all are held open for SECONDS, then closed.
//
// Prints one line, "answered A busy B closed C", and "message M" for the first text reply.
// Everything ends within two minutes, answered or not.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/WireFormat.hpp"

namespace {

using namespace kolvex;
using Clock = std::chrono::steady_clock;

constexpr auto kLongest = std::chrono::minutes(2);
constexpr int kStalledRequests = 10000;

struct Peer {
  int fd = -1;
  std::string out;  // frames still to send
  std::size_t sent = 0;
  std::uint64_t fillerLeft = 0;  // payload bytes streamed after `out`
  std::string in;
  int expected = 0;
  int got = 0;
  bool finished = false;
};

struct Tally {
  int answered = 0;
  int busy = 0;
  int closed = 0;
  std::string message;
};

int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    ::close(fd);
    // A full backlog: the service has not accepted the others yet.
    if (error != EAGAIN || Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Sends what the socket takes now; true once everything is out.
bool flush(Peer& peer) {
  static const std::string filler(65536, 'x');
  while (peer.sent < peer.out.size() || peer.fillerLeft > 0) {
    const bool framing = peer.sent < peer.out.size();
    const char* data = framing ? peer.out.data() + peer.sent : filler.data();
    const std::size_t size =
        framing ? peer.out.size() - peer.sent
                : static_cast<std::size_t>(std::min<std::uint64_t>(peer.fillerLeft, filler.size()));
    const auto written = ::send(peer.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) return false;
    if (framing)
      peer.sent += static_cast<std::size_t>(written);
    else
      peer.fillerLeft -= static_cast<std::uint64_t>(written);
  }
  return true;
}

void finish(Peer& peer, Tally& tally, int& open, bool closedEarly) {
  if (peer.finished) return;
  peer.finished = true;
  if (closedEarly) ++tally.closed;
  ::close(peer.fd);
  --open;
}

// Takes the whole frames read so far; false when the service said it is busy.
bool takeReplies(Peer& peer, Tally& tally) {
  while (peer.in.size() >= 4) {
    const auto length = wire::frameLength(peer.in);
    if (peer.in.size() < 4 + length) break;
    const auto frame = wire::splitReplyFrame(std::string_view(peer.in).substr(4, length));
    peer.in.erase(0, 4 + length);
    if (!frame) continue;
    if (wire::isBusyNotice(*frame)) return false;
    if (const auto pair = wire::decodePairReply(frame->body);
        pair && pair->message && tally.message.empty()) {
      tally.message = *pair->message;
    }
    ++peer.got;
  }
  return true;
}

void readFrom(Peer& peer, Tally& tally, int& open) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto count = ::recv(peer.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (count <= 0) {
      finish(peer, tally, open, true);
      return;
    }
    peer.in.append(buffer.data(), static_cast<std::size_t>(count));
    if (!takeReplies(peer, tally)) {
      ++tally.busy;
      finish(peer, tally, open, false);
      return;
    }
    if (peer.got == peer.expected) {
      ++tally.answered;
      finish(peer, tally, open, false);
      return;
    }
  }
}

// Drives every peer until each is answered or closed, or the time is up.
void serveAll(std::vector<Peer>& peers, Tally& tally) {
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    epoll_event event{.events = EPOLLIN | EPOLLOUT, .data = {.u64 = i}};
    ::epoll_ctl(poller, EPOLL_CTL_ADD, peers[i].fd, &event);
  }
  int open = static_cast<int>(peers.size());
  const auto deadline = Clock::now() + kLongest;
  std::array<epoll_event, 256> events{};
  while (open > 0 && Clock::now() < deadline) {
    const int ready = ::epoll_wait(poller, events.data(), events.size(), 1000);
    for (int i = 0; i < ready; ++i) {
      auto& peer = peers[events[i].data.u64];
      if (peer.finished) continue;
      if (events[i].events & EPOLLOUT && flush(peer)) {
        epoll_event event{.events = EPOLLIN, .data = events[i].data};
        ::epoll_ctl(poller, EPOLL_CTL_MOD, peer.fd, &event);
      }
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(peer, tally, open);
    }
  }
  for (auto& peer : peers) finish(peer, tally, open, true);
  ::close(poller);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: kolvex-load-client SOCKET ask|stream|stall COUNT [ARGUMENT]\n";
    return 2;
  }
  raiseOpenFileLimit();
  const std::string socket = argv[1];
  const std::string mode = argv[2];
  const int count = std::stoi(argv[3]);
  const std::uint64_t argument = argc > 4 ? std::stoull(argv[4]) : 0;

  std::vector<Peer> peers(static_cast<std::size_t>(count));
  for (auto& peer : peers) {
    peer.fd = connectTo(socket);
    if (peer.fd < 0) {
      std::cerr << "can't connect: " << std::strerror(errno) << '\n';
      return 1;
    }
  }
  std::uint32_t id = 1;
  for (auto& peer : peers) {
    if (mode == "ask") {
      peer.out = wire::encodeRequest(id, wire::Selector::blockStatus) +
                 wire::encodeRequest(id + 1, wire::Selector::blockerVersion);
      peer.expected = 2;
    } else if (mode == "stream") {
      const std::uint64_t bytes = argument << 20;
      std::string header = wire::encodeRequest(id, wire::Selector::startBlock);
      const auto length = static_cast<std::uint32_t>(5 + bytes);
      for (int i = 0; i < 4; ++i) header[i] = static_cast<char>(length >> (24 - 8 * i));
      peer.out = header;
      peer.fillerLeft = bytes;
      peer.expected = 1;
    } else if (mode == "stall") {
      for (int i = 0; i < kStalledRequests; ++i) {
        peer.out += wire::encodeRequest(id + i, wire::Selector::blockStatus);
      }
      flush(peer);
    } else {
      std::cerr << "unknown mode " << mode << '\n';
      return 2;
    }
    id += 2;
  }
  Tally tally;
  if (mode == "stall") {
    std::this_thread::sleep_for(std::chrono::seconds(argument));
    for (auto& peer : peers) ::close(peer.fd);
    std::cout << "held " << count << std::endl;
    return 0;
  }
  serveAll(peers, tally);
  std::cout << "answered " << tally.answered << " busy " << tally.busy << " closed " << tally.closed
            << std::endl;
  if (!tally.message.empty()) std::cout << "message " << tally.message << std::endl;
  return 0;
}
