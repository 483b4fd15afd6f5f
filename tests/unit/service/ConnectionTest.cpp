#include "service/Connection.hpp"

#include <pthread.h>
#include <time.h>

#include <gtest/gtest.h>

#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using asio::local::stream_protocol;

// Stands in for the service queue: it holds every request handed to it until the test lets it
// answer them, in the order they came, from a thread of its own.
class HeldQueue {
 public:
  ClientRequests requests() {
    return {.startBlock = [this](RequestPayload, std::uint32_t, Reply reply) { hold(reply); },
            .blockStatus = [this](std::uint32_t, Reply reply) { hold(reply); },
            .blockerVersion = [] { return std::int64_t{2}; },
            .execDenial = [] { return std::int64_t{0}; }};
  }

  // Waits until no request has come for `quiet` and answers how many wait unanswered.
  std::size_t settledWaiting(std::chrono::milliseconds quiet) {
    std::unique_lock lock(mutex_);
    for (auto seen = handed_;;) {
      changed_.wait_for(lock, quiet);
      if (handed_ == seen) return held_.size();
      seen = handed_;
    }
  }

  // From now on every request is answered as soon as it is handed over.
  void answerAll() {
    answering_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        if (held_.empty()) {
          changed_.wait(lock);
          continue;
        }
        auto reply = std::move(held_.front());
        held_.pop_front();
        lock.unlock();
        reply(std::nullopt, "answered");
        lock.lock();
      }
    });
  }

  std::size_t mostWaiting() {
    std::lock_guard lock(mutex_);
    return mostWaiting_;
  }

  ~HeldQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (answering_.joinable()) answering_.join();
  }

 private:
  void hold(Reply reply) {
    {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(reply));
      ++handed_;
      mostWaiting_ = std::max(mostWaiting_, held_.size());
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Reply> held_;
  std::size_t handed_ = 0;
  std::size_t mostWaiting_ = 0;
  bool stopping_ = false;
  std::thread answering_;
};

// One connection served on an I/O thread of its own, and the client's end of its socket.
class ConnectionTest : public testing::Test {
 protected:
  // Room for two payloads of kPayloadBytes per user, three in all.
  static constexpr std::size_t kPayloadBytes = 3000;
  static constexpr std::size_t kPerUserBytes = 8192;
  static constexpr std::size_t kTotalBytes = 10240;

  void SetUp() override {
    requests_ = queue_.requests();
    serve(client_, 1000, [this] { ++closes_; });
    ioThread_ = std::thread([this] { io_.run(); });
  }

  // Serves a new connection of `user`, with `client` as its peer's end.
  void serve(stream_protocol::socket& client, std::uint32_t user,
             std::function<void()> onClose = nullptr) {
    stream_protocol::socket server(io_);
    asio::local::connect_pair(server, client);
    auto connection = std::make_shared<Connection>(std::move(server), requests_, user, readBuffer_,
                                                   budget_, std::move(onClose));
    asio::post(io_, [connection] { connection->start(); });
  }

  void TearDown() override {
    work_.reset();
    asio::error_code ignored;
    client_.close(ignored);
    io_.stop();
    ioThread_.join();
  }

  // The next reply frame on a client's end: its request id and body.
  static wire::ReplyFrame readReply(stream_protocol::socket& client) {
    std::array<char, 4> length{};
    asio::read(client, asio::buffer(length));
    std::string rest(wire::frameLength({length.data(), length.size()}), '\0');
    asio::read(client, asio::buffer(rest));
    return wire::splitReplyFrame(rest).value();
  }
  wire::ReplyFrame readReply() { return readReply(client_); }

  // CPU time the I/O thread has used so far.
  std::chrono::nanoseconds ioThreadTime() {
    clockid_t clock{};
    timespec used{};
    EXPECT_EQ(::pthread_getcpuclockid(ioThread_.native_handle(), &clock), 0);
    EXPECT_EQ(::clock_gettime(clock, &used), 0);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  stream_protocol::socket client_{io_};
  std::array<char, 65536> readBuffer_{};
  MemoryBudget budget_{kPerUserBytes, kTotalBytes};
  HeldQueue queue_;
  ClientRequests requests_;
  std::atomic<int> closes_{0};
  std::thread ioThread_;
};

TEST_F(ConnectionTest, ClientWritingWithoutReadingGetsOnlyTheLimitQueuedAndEveryAnswerInOrder) {
  constexpr std::uint32_t kRequests = 10000;
  std::string stream;
  for (std::uint32_t id = 1; id <= kRequests; ++id) {
    stream += wire::encodeRequest(
        id, id % 2 ? wire::Selector::blockStatus : wire::Selector::startBlock, id % 2 ? "" : "{}");
  }
  // Blocks once the socket is full, until the replies are read below.
  std::thread writer([&] { asio::write(client_, asio::buffer(stream)); });

  EXPECT_EQ(queue_.settledWaiting(300ms), Connection::kMaxOutstanding);

  queue_.answerAll();
  for (std::uint32_t id = 1; id <= kRequests; ++id) {
    const auto reply = readReply();
    ASSERT_EQ(reply.id, id);
    ASSERT_EQ(wire::decodePairReply(reply.body).value().message, "answered");
  }
  writer.join();
  EXPECT_LE(queue_.mostWaiting(), Connection::kMaxOutstanding);
}

TEST_F(ConnectionTest, ClientLeavingWithRequestsWaitingClosesOnceAfterTheyAreAnswered) {
  const std::string stream = wire::encodeRequest(1, wire::Selector::blockStatus) +
                             wire::encodeRequest(2, wire::Selector::blockStatus);
  asio::write(client_, asio::buffer(stream));
  ASSERT_EQ(queue_.settledWaiting(200ms), 2u);
  client_.shutdown(stream_protocol::socket::shutdown_both);
  const auto busyBefore = ioThreadTime();
  // Real time throughout: what is tested is that the real I/O thread, given real time with a
  // socket at its end, neither closes early nor spends its processor time polling.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(closes_, 0) << "closed while the service still owed replies";
  // Waiting for the replies costs the I/O thread nothing: a socket at its end is not polled.
  EXPECT_LT(ioThreadTime() - busyBefore, 20ms);
  queue_.answerAll();
  for (auto waited = 0ms; closes_ == 0 && waited < 5s; waited += 10ms) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(closes_, 1);
}

// Connections whose users are out of room stop reading; the requests left in their sockets
// are read once answers free room, and each is answered on its own connection, in order.
struct SharedRoomCase {
  const char* name;
  std::vector<std::uint32_t> users;  // one connection each, sending three full payloads
  std::size_t handedOver;            // before any is answered
  friend void PrintTo(const SharedRoomCase& c, std::ostream* out) { *out << c.name; }
};

class SharedRoom : public ConnectionTest, public testing::WithParamInterface<SharedRoomCase> {};

TEST_P(SharedRoom, LimitsWhatIsHandedOverAndLosesNothing) {
  constexpr std::uint32_t kStarts = 3;
  const std::string payload(kPayloadBytes, 'x');
  std::deque<stream_protocol::socket> clients;
  for (const auto user : GetParam().users) serve(clients.emplace_back(io_), user);
  for (auto& client : clients) {
    for (std::uint32_t id = 1; id <= kStarts; ++id)
      asio::write(client,
                  asio::buffer(wire::encodeRequest(id, wire::Selector::startBlock, payload)));
  }
  EXPECT_EQ(queue_.settledWaiting(300ms), GetParam().handedOver);

  queue_.answerAll();
  for (auto& client : clients) {
    for (std::uint32_t id = 1; id <= kStarts; ++id) ASSERT_EQ(readReply(client).id, id);
  }
  EXPECT_LE(queue_.mostWaiting(), GetParam().handedOver);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, SharedRoom,
    testing::Values(SharedRoomCase{"OneUsersConnectionsShareItsRoom", {1000, 1000}, 2},
                    SharedRoomCase{"UsersShareTheTotal", {1000, 1000, 1001}, 3},
                    SharedRoomCase{"EachUserHasItsOwnRoom", {1000, 1001}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex
