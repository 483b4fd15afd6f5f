#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/system/linux/FileVersionOf.hpp"
#include "platform/system/linux/LinuxContentDigester.hpp"

namespace kolvex::platform {
namespace {

// Large enough that the system calls cost little beside the hashing, small enough to stay in
// the processor's cache.
constexpr std::size_t kChunkBytes = 256 * 1024;

struct StateFree {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// XXH3 with 128 bits: several GB/s on one core, so a program of hundreds of megabytes is
// digested in a fraction of a second, once per version.
class LinuxContentDigester final : public ContentDigester {
 public:
  std::optional<ContentDigest> digest(int fd) const override {
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
    const std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) return std::nullopt;
    std::vector<unsigned char> chunk(kChunkBytes);
    const auto size = static_cast<std::uint64_t>(before.st_size);
    for (std::uint64_t at = 0; at < size;) {
      const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      XXH3_128bits_update(state.get(), chunk.data(), static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
    }
    // A file written while it was read has no single content to name.
    struct stat after {};
    if (::fstat(fd, &after) != 0 || fileVersionOf(after) != fileVersionOf(before)) {
      return std::nullopt;
    }
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state.get()));
    ContentDigest digest;
    static_assert(sizeof canonical.digest == std::tuple_size_v<ContentDigest>);
    std::copy(std::begin(canonical.digest), std::end(canonical.digest), digest.begin());
    return digest;
  }
};

}  // namespace

std::shared_ptr<ContentDigester> makeLinuxContentDigester() {
  return std::make_shared<LinuxContentDigester>();
}

}  // namespace kolvex::platform
