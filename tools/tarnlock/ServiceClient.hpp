#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/Error.hpp"
#include "service/WireFormat.hpp"

namespace kolvex::tarnlock {

// One connection to the blocker service; each call sends one request and waits for its
// reply. Errors carry a sentence for the user.
class ServiceClient {
 public:
  static Result<ServiceClient> connect(const std::filesystem::path& socketPath);
  ServiceClient(ServiceClient&& other) noexcept;
  ServiceClient& operator=(ServiceClient&&) = delete;
  ~ServiceClient();

  Result<wire::PairReply> startBlock(const std::string& commitmentJson);
  Result<wire::PairReply> blockStatus();
  Result<std::int64_t> blockerVersion();

 private:
  explicit ServiceClient(int fd) : fd_(fd) {}
  Result<std::string> roundTrip(wire::Selector selector, const std::string& payload);
  Result<std::string> readExactly(std::size_t size);

  int fd_;
  std::uint32_t nextId_ = 1;
};

}  // namespace kolvex::tarnlock
