#include <cstdint>
#include <span>

#include "FirstBytesInvariants.hpp"
#include "enforcement/HttpRequestName.hpp"

// Input: the client's first bytes of a connection.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kolvex::fuzz::checkReader(kolvex::readHttpRequestName, std::span(data, size));
  return 0;
}
