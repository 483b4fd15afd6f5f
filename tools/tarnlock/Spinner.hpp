#pragma once

#include <string>
#include <thread>

namespace kolvex::tarnlock {

// Turns a small wheel on standard error while the service works, only when standard error is
// a terminal; the line is wiped when the spinner goes away.
class Spinner {
 public:
  explicit Spinner(std::string label);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace kolvex::tarnlock
