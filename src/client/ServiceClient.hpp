#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/Error.hpp"
#include "protocol/WireFormat.hpp"

namespace kolvex::client {

// One connection to the blocker service; each call sends one request and waits for its
// reply. Errors are in the "Client" domain with a ClientFailure code (ServiceRequests.hpp) and
// carry a sentence for the user.
class ServiceClient {
 public:
  static Result<ServiceClient> connect(const std::filesystem::path& socketPath);
  ServiceClient(ServiceClient&& other) noexcept;
  ServiceClient& operator=(ServiceClient&&) = delete;
  ~ServiceClient();

  Result<wire::PairReply> startBlock(const std::string& commitmentJson);
  Result<wire::PairReply> blockStatus();
  Result<std::int64_t> blockerVersion();
  // 0 unavailable, 1 not in force, 2 in force. A service that predates the question closes the
  // connection instead, so it is asked last.
  Result<std::int64_t> execDenial();

  // Ends a call in progress on another thread: it fails as a closed connection. Safe to call
  // from any thread while this object lives; later calls fail the same way.
  void interrupt() const;

 private:
  explicit ServiceClient(int fd) : fd_(fd) {}
  Result<std::string> roundTrip(wire::Selector selector, const std::string& payload);
  Result<std::string> readExactly(std::size_t size);

  int fd_;
  std::uint32_t nextId_ = 1;
};

}  // namespace kolvex::client
