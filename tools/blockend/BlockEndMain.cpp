// block-end STATE-FILE: prints the deadline of the block recorded in the service's state file, as
// whole seconds since the Unix epoch rounded up, for the package's removal script. The file is
// read with the service's own decoder, so the script and the service never disagree about
// whether a state file can be read. Exits 1 with the reason on standard error when it cannot.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/Time.hpp"
#include "lifecycle/BlockState.hpp"
#include "platform/system/RegularFile.hpp"

namespace {

// The service writes a few kilobytes; a state file of any real block stays far below this.
constexpr std::size_t kLargestStateFile = 16u << 20;

// Any deadline a block can have lies far inside this; beyond it the number is not a time.
constexpr double kLatestUnixSeconds = 1e12;

int failed(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "block-end: %s: %s\n", path.c_str(), reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: block-end STATE-FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  const auto file = kolvex::platform::readRegularFile(path, kLargestStateFile);
  if (!file) {
    std::fprintf(stderr, "block-end: %s\n", file.error().message.c_str());
    return 1;
  }
  const auto state = kolvex::decodeBlockState(file->bytes);
  if (!state) return failed(path, state.error().message);
  const double end = std::ceil(state->commitment.until + kolvex::kReferenceDateUnixSeconds);
  if (!std::isfinite(end) || std::fabs(end) > kLatestUnixSeconds) {
    return failed(path, "the deadline is not a point in time");
  }
  std::printf("%lld\n", static_cast<long long>(end));
  return 0;
}
