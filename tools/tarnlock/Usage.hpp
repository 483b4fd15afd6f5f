#pragma once

#include <string>

#include "common/Error.hpp"

namespace kolvex::tarnlock {

// A command line that cannot be read; the message says what to type instead.
inline Error usage(std::string message) {
  return Error{"Usage", 1, std::move(message)};
}

// A word of the command line as the user typed it, in the quotes the usage messages use.
inline std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace kolvex::tarnlock
