// A program that does what /bin/true does at a fraction of its start-up cost: no loader, no C
// library, no writable data, so that each start costs the kernel's exec and little more. The
// exec storm runs it where /bin/true itself cannot be started fast enough. It stays for 2 ms,
// asleep, so that whoever looks at a reported exec finds the process still there, as it
// would find a /bin/true that is still loading its libraries.
#include <sys/syscall.h>
#include <time.h>

namespace {

long systemCall(long number, long first, long second) {
#if defined(__x86_64__)
  long result = 0;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second)
               : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = first;
  register long x1 asm("x1") = second;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1) : "memory");
  return x0;
#else
#error "bare-true knows the system call convention of x86-64 and AArch64 only"
#endif
}

}  // namespace

extern "C" [[noreturn]] void _start() {
  // Static, not on the stack: the kernel enters here with the stack aligned for a call
  // instruction, not for a function body, and a vector store to it would fault.
  static constexpr timespec linger{0, 2'000'000};
  systemCall(SYS_nanosleep, reinterpret_cast<long>(&linger), 0);
  for (;;) systemCall(SYS_exit_group, 0, 0);
}
