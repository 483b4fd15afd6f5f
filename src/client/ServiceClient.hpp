#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/Error.hpp"
#include "protocol/WireFormat.hpp"

namespace kolvex::client {

// How long a request waits for its whole answer before it gives up as timed out.
struct AnswerLimits {
  // Version and exec denial are answered at once on the service's I/O thread; a status waits
  // on the service's queue behind at most one second's maintenance, and at a deadline the
  // clean-up's few tool runs, which take well under a second on a healthy machine. Five seconds
  // is far above that, and short enough that a user at a terminal does not give up first. The
  // connect itself is bounded by it too: a service that stopped accepting fills its backlog.
  std::chrono::milliseconds quick = std::chrono::seconds(5);
  // A start resolves up to 100 websites and their "www." names, 32 lookups at a time, in
  // 7 rounds; a resolver that never answers costs glibc two tries of 5 seconds per lookup, about
  // 70 seconds in all. Writing the hosts file, loading the filter rules and the first pass over
  // the apps take seconds at most. Two minutes covers that with room for a slow second server.
  std::chrono::milliseconds start = std::chrono::minutes(2);
};

// One connection to the blocker service; each call sends one request and waits for its
// reply, at most as long as `AnswerLimits` says. Errors are in the "Client" domain with a
// ClientFailure code (ServiceRequests.hpp) and carry a sentence for the user.
class ServiceClient {
 public:
  static Result<ServiceClient> connect(const std::filesystem::path& socketPath,
                                       AnswerLimits limits = {});
  ServiceClient(ServiceClient&& other) noexcept;
  ServiceClient& operator=(ServiceClient&&) = delete;
  ~ServiceClient();

  Result<wire::PairReply> startBlock(const std::string& commitmentJson);
  // Grows the running block into `commitmentJson`'s; answered as a start is.
  Result<wire::PairReply> extendBlock(const std::string& commitmentJson);
  Result<wire::PairReply> blockStatus();
  // The caller's plans: the list (a JSON array of entries), a save of one plan's JSON, the
  // removal of the plan with identifier `id`.
  Result<wire::PairReply> listPlans();
  Result<wire::PairReply> savePlan(const std::string& planJson);
  Result<wire::PairReply> removePlan(const std::string& id);
  Result<std::int64_t> blockerVersion();
  // 0 unavailable, 1 not in force, 2 in force. A service that predates the question closes the
  // connection instead, so it is asked last.
  Result<std::int64_t> execDenial();

  // Ends a call in progress on another thread: it fails as a closed connection. Safe to call
  // from any thread while this object lives; later calls fail the same way.
  void interrupt() const;

 private:
  ServiceClient(int fd, AnswerLimits limits) : fd_(fd), limits_(limits) {}
  // The requests answered with one integer.
  Result<std::int64_t> numberReply(wire::Selector selector);
  Result<std::string> roundTrip(wire::Selector selector, const std::string& payload);
  // Sends `request` and reads one reply frame, both by `deadline`.
  Result<wire::ReplyFrame> exchange(const std::string& request,
                                    std::chrono::steady_clock::time_point deadline);
  Result<std::string> readExactly(std::size_t size, std::chrono::steady_clock::time_point deadline);

  int fd_;
  AnswerLimits limits_;
  std::uint32_t nextId_ = 1;
};

}  // namespace kolvex::client
