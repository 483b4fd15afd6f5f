#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kolvex {

// A recoverable failure. The service's own errors carry one complete sentence for the user;
// errors of the platform keep their own domain ("POSIX", "JSON", ...) and description.
struct Error {
  std::string domain;
  int code = 0;
  std::string message;

  bool operator==(const Error&) const = default;
};

// std::expected that cannot be dropped silently: a caller that ignores a Result gets a
// warning (an error in the warning-gated build). A step whose failure is dropped on purpose
// says so with a cast to void and a comment.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline constexpr const char* kBlockerErrorDomain = "KolvexTarnlock";

// The service's own error: its description is exactly `message`.
Error blockerError(std::string message);

// A platform error from an errno value, described with strerror.
Error posixError(int errnoValue);
// The same with what was being done in front, e.g. "open /etc/hosts: No such file or directory".
Error posixError(int errnoValue, const std::string& context);

// An error of the JSON reader or of a document's shape: domain "JSON", `message` as its
// description.
Error jsonError(std::string message);

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace kolvex
