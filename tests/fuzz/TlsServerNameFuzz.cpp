#include <cstdint>
#include <span>

#include "FirstBytesInvariants.hpp"
#include "enforcement/TlsServerName.hpp"

// Input: the client's first bytes of a connection.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kolvex::fuzz::checkReader(kolvex::readTlsServerName, std::span(data, size));
  return 0;
}
