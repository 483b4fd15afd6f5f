#pragma once

// Contracts that the code checks rather than only states: which thread may call an entry point.
// A broken contract is a bug, not an error value: the process says which and aborts, so that
// tests and sanitizer runs stop at the call that broke it. Built in unless the build turns
// KOLVEX_CONTRACT_CHECKS off; the check costs one comparison of thread identities.

namespace kolvex::detail {

[[noreturn]] void contractBroken(const char* what, const char* file, int line);

}  // namespace kolvex::detail

#ifdef KOLVEX_CONTRACT_CHECKS
#define KOLVEX_EXPECT(condition, what) \
  ((condition) ? void() : ::kolvex::detail::contractBroken(what, __FILE__, __LINE__))
#else
#define KOLVEX_EXPECT(condition, what) ((void)sizeof(condition))
#endif
