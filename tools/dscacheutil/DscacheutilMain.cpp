// Flushes the host-name caches of this machine: systemd-resolved and nscd, where present.
// A cache that is absent or does not answer is no failure: there is then nothing to flush.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "RunProgram.hpp"

namespace {

struct Flush {
  const char* executable;
  std::vector<std::string> arguments;  // argv, the name first
};

const std::array<Flush, 2> kFlushes{{
    {"/usr/bin/resolvectl", {"resolvectl", "flush-caches"}},
    {"/usr/sbin/nscd", {"nscd", "-i", "hosts"}},
}};

// Runs one flush to its end with its output sent to the null device. Its failure is no
// failure of the flush: a cache that does not answer holds nothing to flush.
void runQuietly(const Flush& flush) {
  (void)kolvex::tools::runProgram(flush.executable, flush.arguments,
                                  kolvex::tools::ProgramOutput::quiet);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "-flushcache") {
    std::fprintf(stderr, "usage: dscacheutil -flushcache\n");
    return 1;
  }
  for (const Flush& flush : kFlushes) {
    if (::access(flush.executable, X_OK) == 0) runQuietly(flush);
  }
  return 0;
}
