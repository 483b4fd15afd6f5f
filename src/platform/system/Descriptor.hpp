#pragma once

#include <unistd.h>

#include <utility>

namespace kolvex::platform {

// Owns one file descriptor, so closing it twice or leaking it on an early return is impossible.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Hands the descriptor to a new owner, which closes it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes now and answers what close answered: a late write-back failure shows up only there.
  int close() { return ::close(std::exchange(fd_, -1)); }

  // Closes now, if still open, where the result does not matter. Linux releases the descriptor
  // even when close reports EINTR, so it is never retried.
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace kolvex::platform
