#include "client/ServiceRequests.hpp"

namespace kolvex::client {

Error clientError(ClientFailure failure, std::string message) {
  return Error{kClientErrorDomain, static_cast<int>(failure), std::move(message)};
}

Error clientError(std::string message) {
  return Error{kClientErrorDomain, 0, std::move(message)};
}

std::optional<ClientFailure> failureOf(const Error& error) {
  if (error.domain != kClientErrorDomain) return std::nullopt;
  switch (static_cast<ClientFailure>(error.code)) {
    case ClientFailure::unreachable:
    case ClientFailure::busy:
    case ClientFailure::closed:
    case ClientFailure::protocol:
    case ClientFailure::timedOut:
      return static_cast<ClientFailure>(error.code);
  }
  return std::nullopt;
}

std::optional<FocusCommitment> replyCommitment(const std::optional<std::string>& data) {
  if (!data) return std::nullopt;
  auto commitment = decodeCommitment(*data);
  return commitment ? std::optional(std::move(*commitment)) : std::nullopt;
}

}  // namespace kolvex::client
