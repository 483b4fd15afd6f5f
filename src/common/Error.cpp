#include "common/Error.hpp"

#include <cstring>

namespace kolvex {

Error blockerError(std::string message) {
  return Error{kBlockerErrorDomain, 1, std::move(message)};
}

Error posixError(int errnoValue) {
  return Error{"POSIX", errnoValue, std::strerror(errnoValue)};
}

Error jsonError(std::string message) {
  return Error{"JSON", 1, std::move(message)};
}

Error posixError(int errnoValue, const std::string& context) {
  return Error{"POSIX", errnoValue, context + ": " + std::strerror(errnoValue)};
}

}  // namespace kolvex
