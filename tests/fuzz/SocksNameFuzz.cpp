#include <cstdint>
#include <span>

#include "FirstBytesInvariants.hpp"
#include "enforcement/Socks4Name.hpp"
#include "enforcement/Socks5Name.hpp"

// Input: the client's first bytes of a connection, read as SOCKS4a and as SOCKS5.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kolvex::fuzz::checkReader(kolvex::readSocks4Name, std::span(data, size));
  kolvex::fuzz::checkReader(kolvex::readSocks5Name, std::span(data, size));
  return 0;
}
