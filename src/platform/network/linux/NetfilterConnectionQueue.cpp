#include "platform/network/linux/NetfilterConnectionQueue.hpp"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/network/HeldConnections.hpp"
#include "platform/network/QueueMarks.hpp"

namespace kolvex::platform {
namespace {

using namespace std::chrono_literals;
namespace marks = queuemarks;

// Headers before the payload: IPv6 (40) and TCP with every option (60), rounded up.
constexpr int kCopyRange = 16 * 1024 + 128;
// Packets the kernel holds for the queue at most; beyond that it drops new ones (the clients
// send them again), never lets them pass unjudged.
constexpr std::uint32_t kKernelQueueLength = 8192;
constexpr auto kRebindDelay = 5s;
constexpr int kReceiveBuffer = 8 * 1024 * 1024;
constexpr int kPacketsPerRound = 64;

using Socket = std::unique_ptr<mnl_socket, decltype(&mnl_socket_close)>;

class NetfilterConnectionQueue final : public ConnectionQueue {
 public:
  explicit NetfilterConnectionQueue(std::shared_ptr<SystemLog> log)
      : log_(std::move(log)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
  }

  ~NetfilterConnectionQueue() override {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
  }

  void setJudge(ConnectionJudge judge) override {
    const std::lock_guard lock(judgeMutex_);
    judge_ = std::move(judge);
  }

 private:
  void run() {
    bool reported = false;
    while (true) {
      Socket socket = bind();
      if (socket) {
        reported = false;
        if (!serve(socket.get())) return;
      } else if (!reported) {
        reported = true;
        log_->write(Severity::error,
                    std::string("Kolvex name filter: can't read its packet queue: ") +
                        std::strerror(errno));
      }
      if (waitForStop(std::chrono::duration_cast<std::chrono::milliseconds>(kRebindDelay))) return;
    }
  }

  bool waitForStop(std::chrono::milliseconds timeout) {
    pollfd stop{stop_, POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(timeout.count())) > 0;
  }

  bool configure(mnl_socket* socket, const std::function<void(nlmsghdr*)>& fill) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = nfq_nlmsg_put(buffer.data(), NFQNL_MSG_CONFIG, marks::kQueueNumber);
    fill(message);
    message->nlmsg_flags |= NLM_F_ACK;
    if (mnl_socket_sendto(socket, message, message->nlmsg_len) < 0) return false;
    const int received = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
    if (received < 0) return false;
    return mnl_cb_run(buffer.data(), received, 0, mnl_socket_get_portid(socket), nullptr,
                      nullptr) >= 0;
  }

  Socket bind() {
    Socket socket(mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC), &mnl_socket_close);
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0)
      return {nullptr, &mnl_socket_close};
    const bool configured =
        configure(socket.get(),
                  [](nlmsghdr* m) { nfq_nlmsg_cfg_put_cmd(m, AF_INET, NFQNL_CFG_CMD_BIND); }) &&
        configure(socket.get(), [](nlmsghdr* m) {
          nfq_nlmsg_cfg_put_params(m, NFQNL_COPY_PACKET, kCopyRange);
          nfq_nlmsg_cfg_put_qmaxlen(m, kKernelQueueLength);
        });
    if (!configured) return {nullptr, &mnl_socket_close};
    // A locally sent hello may come as one offloaded packet: taken whole rather than cut into
    // segments first. A kernel that refuses the flag hands over the segments, which are put
    // together all the same.
    (void)configure(socket.get(), [](nlmsghdr* m) {
      mnl_attr_put_u32(m, NFQA_CFG_FLAGS, htonl(NFQA_CFG_F_GSO));
      mnl_attr_put_u32(m, NFQA_CFG_MASK, htonl(NFQA_CFG_F_GSO));
    });
    const int fd = mnl_socket_get_fd(socket.get());
    const int size = kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // A burst beyond the buffer loses those packets (the clients send them again), not the socket.
    const int on = 1;
    (void)::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    return socket;
  }

  // Reads until told to stop (false) or until the socket fails (true: bind again).
  bool serve(mnl_socket* socket) {
    std::vector<char> buffer(kCopyRange + 4096);
    const int fd = mnl_socket_get_fd(socket);
    while (true) {
      int timeout = -1;
      if (const auto next = held_.nextDeadline()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) return true;
      if (fds[1].revents != 0) return false;
      std::vector<PacketVerdicts> verdicts;
      {
        const std::lock_guard lock(judgeMutex_);
        // What is waiting, up to a round's worth, before the verdicts go out in one write: one
        // system call per round, not per packet, when connections come fast.
        for (int i = 0; i < kPacketsPerRound && (fds[0].revents & POLLIN); ++i) {
          const int received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (received < 0 && errno != EAGAIN && errno != EINTR && errno != ENOBUFS) return true;
          if (received <= 0) break;
          current_ = &verdicts;
          (void)mnl_cb_run(buffer.data(), received, 0, mnl_socket_get_portid(socket), &onPacket,
                           this);
          current_ = nullptr;
        }
        held_.expire(Clock::now(), judge_, verdicts);
      }
      if (!send(socket, verdicts)) return true;
    }
  }

  static int onPacket(const nlmsghdr* message, void* self) {
    static_cast<NetfilterConnectionQueue*>(self)->packet(message);
    return MNL_CB_OK;
  }

  void packet(const nlmsghdr* message) {
    nlattr* attributes[NFQA_MAX + 1] = {};
    if (nfq_nlmsg_parse(message, attributes) < 0 || attributes[NFQA_PACKET_HDR] == nullptr) return;
    const auto* header =
        static_cast<const nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]));
    HeldPacket held{ntohl(header->packet_id), 0};
    if (attributes[NFQA_MARK] != nullptr)
      held.mark = ntohl(mnl_attr_get_u32(attributes[NFQA_MARK]));
    std::span<const std::uint8_t> bytes;
    if (attributes[NFQA_PAYLOAD] != nullptr) {
      bytes = {static_cast<const std::uint8_t*>(mnl_attr_get_payload(attributes[NFQA_PAYLOAD])),
               mnl_attr_get_payload_len(attributes[NFQA_PAYLOAD])};
    }
    const auto segment = readTcpSegment(bytes);
    if (!segment) {
      // Nothing the filter queues on purpose; it goes on as it came.
      current_->push_back(PacketVerdicts{QueueVerdict::pass, {held}});
      return;
    }
    const bool toBlocked = (held.mark & marks::kToBlockedAddress) != 0;
    held_.add(*segment, held, toBlocked, Clock::now(), judge_, *current_);
  }

  // Hands each packet back to its hook with the verdict in its mark, for the filter's first
  // rules to keep in the connection's mark (and to reset a refused one). The verdicts of one
  // round go out in one write, in order.
  bool send(mnl_socket* socket, const std::vector<PacketVerdicts>& verdicts) {
    if (verdicts.empty()) return true;
    std::vector<char> buffer;
    buffer.reserve(256);
    for (const auto& decided : verdicts) {
      const std::uint32_t bit = decided.verdict == QueueVerdict::accept   ? marks::kAccepted
                                : decided.verdict == QueueVerdict::refuse ? marks::kRefused
                                                                          : marks::kPassed;
      for (const HeldPacket& packet : decided.packets) {
        char one[MNL_SOCKET_BUFFER_SIZE / 16];
        nlmsghdr* message = nfq_nlmsg_put(one, NFQNL_MSG_VERDICT, marks::kQueueNumber);
        nfq_nlmsg_verdict_put(message, static_cast<int>(packet.id), NF_REPEAT);
        nfq_nlmsg_verdict_put_mark(message, (packet.mark & ~marks::kAll) | bit);
        buffer.insert(buffer.end(), one, one + message->nlmsg_len);
        if (buffer.size() > static_cast<std::size_t>(MNL_SOCKET_BUFFER_SIZE)) {
          if (mnl_socket_sendto(socket, buffer.data(), buffer.size()) < 0) return false;
          buffer.clear();
        }
      }
    }
    return buffer.empty() || mnl_socket_sendto(socket, buffer.data(), buffer.size()) >= 0;
  }

  using Clock = HeldConnections::Clock;

  const std::shared_ptr<SystemLog> log_;
  const int stop_;
  std::mutex judgeMutex_;
  ConnectionJudge judge_;  // under judgeMutex_
  // The queue thread's alone.
  HeldConnections held_{HeldConnections::Limits{}};
  std::vector<PacketVerdicts>* current_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<ConnectionQueue> makeNetfilterConnectionQueue(std::shared_ptr<SystemLog> log) {
  return std::make_shared<NetfilterConnectionQueue>(std::move(log));
}

}  // namespace kolvex::platform
