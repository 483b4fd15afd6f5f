// The client and server of the name-filter benchmark (bench/names-cost.sh):
//   names-load server ADDRESS PORT            answers each request with a short page and closes;
//                                             a request for /bulk/N gets N bytes
//   names-load latency ADDRESS PORT NAME COUNT
//                                             COUNT connections one after another; prints the
//                                             microseconds from connect to the answer's first
//                                             byte, one a line
//   names-load rate ADDRESS PORT NAME SECONDS THREADS [PER_SECOND]
//                                             connections as fast as THREADS clients make them,
//                                             or PER_SECOND of them in all; prints the number
//                                             made, the number failed and the seconds taken
//   names-load bulk ADDRESS PORT NAME BYTES   one connection that reads BYTES; prints MB/s
// Connections are ended with a reset (linger 0), so that neither side piles up closed
// connections during a run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

Address address(const char* text, int port) {
  Address a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    a.length = sizeof *v4;
  } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    a.length = sizeof *v6;
  } else {
    std::fprintf(stderr, "names-load: not an address: %s\n", text);
    std::exit(2);
  }
  return a;
}

void resetOnClose(int fd) {
  const linger now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd);
}

void serve(int connection) {
  char request[4096];
  std::size_t got = 0;
  while (got < sizeof request) {
    const ssize_t n = read(connection, request + got, sizeof request - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (std::string_view(request, got).find("\r\n\r\n") != std::string_view::npos) break;
  }
  const std::string_view text(request, got);
  std::size_t bulk = 0;
  if (text.starts_with("GET /bulk/")) bulk = std::strtoull(request + 10, nullptr, 10);
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bulk != 0 ? bulk : 3) +
      "\r\nConnection: close\r\n\r\n";
  (void)!write(connection, head.data(), head.size());
  if (bulk == 0) {
    (void)!write(connection, "ok\n", 3);
  } else {
    static const std::vector<char> chunk(1 << 20, 'x');
    while (bulk > 0) {
      const ssize_t n = write(connection, chunk.data(), std::min(bulk, chunk.size()));
      if (n <= 0) break;
      bulk -= static_cast<std::size_t>(n);
    }
    close(connection);
    return;
  }
  resetOnClose(connection);
}

int server(const char* host, int port) {
  const Address a = address(host, port);
  const int listener = socket(a.storage.ss_family, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0 ||
      listen(listener, 4096) != 0) {
    std::perror("names-load server");
    return 1;
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([listener] {
      while (true) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection >= 0) serve(connection);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return 0;
}

// One request; the microseconds from connect to the first byte of the answer, or -1.
long long request(const Address& a, const std::string& text, std::size_t* bytes = nullptr) {
  const int fd = socket(a.storage.ss_family, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const auto began = Clock::now();
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0 ||
      write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::fprintf(stderr, "names-load: connect or write: %s\n", std::strerror(errno));
    close(fd);
    return -1;
  }
  static thread_local std::vector<char> buffer(1 << 20);
  ssize_t n = read(fd, buffer.data(), buffer.size());
  const auto first = Clock::now();
  if (n <= 0) {
    std::fprintf(stderr, "names-load: read: %s\n", n < 0 ? std::strerror(errno) : "end of stream");
    close(fd);
    return -1;
  }
  if (bytes != nullptr) {
    *bytes = static_cast<std::size_t>(n);
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) *bytes += static_cast<std::size_t>(n);
    close(fd);
  } else {
    resetOnClose(fd);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(first - began).count();
}

std::string get(const char* name, const std::string& path = "/") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + name + "\r\nUser-Agent: names-load\r\n\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "server" && argc == 4) return server(argv[2], std::atoi(argv[3]));
  if (argc < 6) {
    std::fprintf(stderr, "usage: see the head of bench/lib/NamesLoad.cpp\n");
    return 2;
  }
  const Address a = address(argv[2], std::atoi(argv[3]));
  const char* name = argv[4];
  if (mode == "latency") {
    const int count = std::atoi(argv[5]);
    const std::string text = get(name);
    for (int i = 0; i < count; ++i) std::printf("%lld\n", request(a, text));
    return 0;
  }
  if (mode == "rate" && (argc == 7 || argc == 8)) {
    const double seconds = std::atof(argv[5]);
    const int threads = std::atoi(argv[6]);
    // Each client keeps to its share of the pace: its k-th connection not before k / share.
    const double share = argc == 8 ? std::atof(argv[7]) / threads : 0;
    const std::string text = get(name);
    std::atomic<long> made{0}, failed{0};
    const auto began = Clock::now();
    const auto end = began + std::chrono::duration<double>(seconds);
    std::vector<std::thread> clients;
    for (int i = 0; i < threads; ++i) {
      clients.emplace_back([&] {
        for (long k = 0; Clock::now() < end; ++k) {
          if (share > 0) {
            std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(k / share)));
          }
          (request(a, text) >= 0 ? made : failed)++;
        }
      });
    }
    for (auto& client : clients) client.join();
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("%ld %ld %.3f\n", made.load(), failed.load(), took);
    return 0;
  }
  if (mode == "bulk") {
    const std::size_t want = std::strtoull(argv[5], nullptr, 10);
    std::size_t got = 0;
    const auto began = Clock::now();
    if (request(a, get(name, "/bulk/" + std::to_string(want)), &got) < 0) return 1;
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("%.1f %zu\n", static_cast<double>(got) / took / 1e6, got);
    return 0;
  }
  std::fprintf(stderr, "names-load: unknown mode %s\n", mode.c_str());
  return 2;
}
