#include "common/Contract.hpp"

#include <cstdio>
#include <cstdlib>

namespace kolvex::detail {

void contractBroken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "KolvexBlocker: broken contract at %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace kolvex::detail
