#include "enforcement/Socks5Name.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace kolvex {
namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kUserPasswordMethod = 2;
constexpr std::uint8_t kUserPasswordVersion = 1;
constexpr std::uint8_t kDomainAddress = 3;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kUdpAssociate = 3;

enum class Step { ok, more, broken };

// Steps through one client message after another; `at` is where the next one starts.
class Socks5Bytes {
 public:
  explicit Socks5Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  NameReading read() {
    bool offersUserPassword = false;
    if (const Step step = greeting(offersUserPassword); step != Step::ok) return finish(step);
    if (at_ == bytes_.size()) return awaitingServer();
    if (bytes_[at_] == kUserPasswordVersion && offersUserPassword) {
      if (const Step step = userPassword(); step != Step::ok) return finish(step);
      if (at_ == bytes_.size()) return awaitingServer();
    }
    return request();
  }

 private:
  static NameReading finish(Step step) {
    return step == Step::more ? NameReading::partial() : NameReading::nameless();
  }
  static NameReading awaitingServer() {
    NameReading reading = NameReading::partial();
    reading.awaitsServer = true;
    return reading;
  }
  std::size_t left() const { return bytes_.size() - at_; }

  // Version 5, a method count of at least one, the methods.
  Step greeting(bool& offersUserPassword) {
    if (left() < 2) return left() == 1 && bytes_[at_] != kVersion ? Step::broken : Step::more;
    if (bytes_[at_] != kVersion || bytes_[at_ + 1] == 0) return Step::broken;
    const std::size_t methods = bytes_[at_ + 1];
    if (left() - 2 < methods) return Step::more;
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + 2);
    offersUserPassword =
        std::find(first, first + static_cast<std::ptrdiff_t>(methods), kUserPasswordMethod) !=
        first + static_cast<std::ptrdiff_t>(methods);
    at_ += 2 + methods;
    return Step::ok;
  }

  // Sub-negotiation version 1, then a user and a password, each with a one-byte length.
  Step userPassword() {
    ++at_;
    for (int field = 0; field < 2; ++field) {
      if (left() < 1) return Step::more;
      const std::size_t length = bytes_[at_];
      if (left() - 1 < length) return Step::more;
      at_ += 1 + length;
    }
    return Step::ok;
  }

  // Version 5, a command, a reserved byte, the address and a port.
  NameReading request() {
    if (bytes_[at_] != kVersion) return NameReading::nameless();
    if (left() >= 2 && (bytes_[at_ + 1] < kConnect || bytes_[at_ + 1] > kUdpAssociate))
      return NameReading::nameless();
    if (left() < 4) return NameReading::partial();
    // An IPv4 or IPv6 address names nothing, and there is no other type.
    if (bytes_[at_ + 3] != kDomainAddress) return NameReading::nameless();
    if (left() < 5) return NameReading::partial();
    const std::size_t length = bytes_[at_ + 4];
    if (length == 0) return NameReading::nameless();
    // The name counts once it is whole; the port after it adds nothing to judge.
    if (left() - 5 < length) return NameReading::partial();
    NameReading reading;
    const auto name = bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + 5);
    reading.names.emplace_back(name, name + static_cast<std::ptrdiff_t>(length));
    return reading;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

NameReading readSocks5Name(std::span<const std::uint8_t> bytes) {
  return Socks5Bytes(bytes).read();
}

}  // namespace kolvex
