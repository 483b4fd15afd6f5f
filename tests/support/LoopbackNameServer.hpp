#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kolvex::test {

// A name server of a test's own on a loopback address: answers A and AAAA queries over UDP
// from a table the test may change at any time, each after `delay`, without holding up the
// queries behind it; a name not in the table gets NXDOMAIN. A silent server reads queries and
// never answers. Counts the queries it was sent. Never listens anywhere but 127.0.0.0/8.
class LoopbackNameServer {
 public:
  // Listens on `address` (in 127.0.0.0/8) at `port`, any free one when 0; check `listening`.
  explicit LoopbackNameServer(const std::string& address, std::uint16_t port = 0,
                              std::chrono::milliseconds delay = {}, bool silent = false)
      : delay_(delay), silent_(silent) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        (ntohl(local.sin_addr.s_addr) >> 24) != 127)
      return;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    worker_ = std::thread([this] { serve(); });
  }
  ~LoopbackNameServer() {
    stopping_ = true;
    if (worker_.joinable()) worker_.join();
    if (fd_ >= 0) close(fd_);
  }
  LoopbackNameServer(const LoopbackNameServer&) = delete;
  LoopbackNameServer& operator=(const LoopbackNameServer&) = delete;

  bool listening() const { return worker_.joinable(); }
  std::uint16_t port() const { return port_; }
  // The answers for `name`: IPv4 texts for A queries, IPv6 texts for AAAA queries.
  void set(const std::string& name, std::vector<std::string> addresses) {
    std::lock_guard lock(mutex_);
    table_[name] = std::move(addresses);
  }
  std::size_t queries() const { return queries_; }

 private:
  struct Due {
    std::chrono::steady_clock::time_point at;
    std::string reply;
    sockaddr_in to;
  };

  void serve() {
    std::deque<Due> due;  // in order of arrival, so in order of their time too
    while (!stopping_) {
      const auto now = std::chrono::steady_clock::now();
      while (!due.empty() && due.front().at <= now) {
        const auto& next = due.front();
        sendto(fd_, next.reply.data(), next.reply.size(), 0,
               reinterpret_cast<const sockaddr*>(&next.to), sizeof next.to);
        due.pop_front();
      }
      int wait = 20;
      if (!due.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(due.front().at - now);
        wait = std::max(0, std::min<int>(wait, static_cast<int>(left.count())));
      }
      pollfd polled{fd_, POLLIN, 0};
      if (poll(&polled, 1, wait) <= 0) continue;
      char packet[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const auto size =
          recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (size <= 0) continue;
      ++queries_;
      if (silent_) continue;
      if (auto reply = answer(std::string(packet, static_cast<std::size_t>(size))))
        due.push_back({std::chrono::steady_clock::now() + delay_, std::move(*reply), from});
    }
  }

  std::optional<std::string> answer(const std::string& query) {
    if (query.size() < 12) return std::nullopt;
    std::string name;
    std::size_t offset = 12;
    while (offset < query.size() && query[offset] != 0) {
      const auto label = static_cast<std::size_t>(static_cast<unsigned char>(query[offset]));
      if (label > 63 || offset + 1 + label > query.size()) return std::nullopt;
      if (!name.empty()) name += '.';
      name += query.substr(offset + 1, label);
      offset += 1 + label;
    }
    if (offset + 5 > query.size()) return std::nullopt;
    const auto type = static_cast<unsigned char>(query[offset + 1]) << 8 |
                      static_cast<unsigned char>(query[offset + 2]);
    const std::string question = query.substr(12, offset + 5 - 12);

    std::vector<std::string> records;
    bool known = false;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = table_.find(name); found != table_.end()) {
        known = true;
        for (const auto& text : found->second) {
          unsigned char bytes[16];
          if (type == 1 && inet_pton(AF_INET, text.c_str(), bytes) == 1)
            records.emplace_back(reinterpret_cast<char*>(bytes), 4);
          if (type == 28 && inet_pton(AF_INET6, text.c_str(), bytes) == 1)
            records.emplace_back(reinterpret_cast<char*>(bytes), 16);
        }
      }
    }
    std::string reply = query.substr(0, 2);                // the query's ID
    reply += static_cast<char>(0x84 | (query[2] & 0x01));  // response, authoritative, RD
    reply += static_cast<char>(0x80 | (known ? 0 : 3));    // RA; NXDOMAIN when unknown
    reply += std::string("\0\1", 2) + bytes16(records.size()) + std::string(4, '\0');
    reply += question;
    for (const auto& record : records) {
      reply += std::string("\xC0\x0C", 2) + bytes16(type) + bytes16(1) +
               std::string("\0\0\0\x3C", 4) + bytes16(record.size()) + record;
    }
    return reply;
  }

  static std::string bytes16(std::size_t value) {
    return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
  }

  const std::chrono::milliseconds delay_;
  const bool silent_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> queries_{0};
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> table_;
  std::thread worker_;
};

}  // namespace kolvex::test
