#include "ConnectionStates.hpp"

#include <unistd.h>

#include <array>

#include "RunProgram.hpp"

namespace kolvex::pf {
namespace {

constexpr std::array<const char*, 2> kSsPaths{"/usr/bin/ss", "/bin/ss"};

}  // namespace

Result<void> killConnectionStates(const std::string& address) {
  // ss reads "[addr]" as an IPv6 address without a port.
  const std::string peer = address.find(':') == std::string::npos ? address : "[" + address + "]";
  for (const char* path : kSsPaths) {
    if (::access(path, X_OK) != 0) continue;
    Result<int> status =
        tools::runProgram(path, {"ss", "-K", "dst", peer}, tools::ProgramOutput::quiet);
    if (!status) {
      Error error = status.error();
      error.message = "pfctl: " + error.message;
      return fail(std::move(error));
    }
    if (*status != 0) {
      return fail(blockerError("pfctl: ss exited with status " + std::to_string(*status)));
    }
    return {};
  }
  return fail(blockerError("pfctl: ss of iproute2 is not installed"));
}

}  // namespace kolvex::pf
