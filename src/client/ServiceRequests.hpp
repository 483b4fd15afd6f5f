#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commitment/FocusCommitment.hpp"
#include "common/Error.hpp"
#include "protocol/WireFormat.hpp"

namespace kolvex::client {

// Why a request got no answer, as the `code` of an Error in the "Client" domain, so that a
// window can tell the user what to do about it. The message is a sentence for the user.
enum class ClientFailure {
  unreachable = 1,  // nothing listens on the socket, or the connect was refused
  busy = 2,         // the service refused this connection for load
  closed = 3,       // the connection ended without an answer (not a signed client, ...)
  protocol = 4,     // an answer that does not read
  timedOut = 5,     // no whole answer within the request's limit (ServiceClient.hpp)
};

inline constexpr const char* kClientErrorDomain = "Client";

Error clientError(ClientFailure failure, std::string message);
// A refusal of the client itself (an argument, a file it reads), none of the request failures.
Error clientError(std::string message);
// The failure an error of a request stands for; nothing for an error of any other kind.
std::optional<ClientFailure> failureOf(const Error& error);

// The commitment a reply carries, when there is one and it reads.
std::optional<FocusCommitment> replyCommitment(const std::optional<std::string>& data);

using ReplyHandler = std::function<void(Result<wire::PairReply>)>;

// The requests of a window, answered later. `done` runs exactly once, on the thread that
// made the request (a window's main loop), never inside the call itself.
// Requests still out when the object is destroyed are never answered.
class ServiceRequests {
 public:
  virtual ~ServiceRequests() = default;
  virtual void startBlock(std::string commitmentJson, ReplyHandler done) = 0;
  virtual void blockStatus(ReplyHandler done) = 0;
  // Grows the running block into `commitmentJson`'s; answered as a start is.
  virtual void extendBlock(std::string commitmentJson, ReplyHandler done) = 0;
};

// The plan requests of a window, answered as ServiceRequests are: `done` runs once, later, on
// the thread that asked.
class PlanRequests {
 public:
  virtual ~PlanRequests() = default;
  virtual void listPlans(ReplyHandler done) = 0;
  virtual void savePlan(std::string planJson, ReplyHandler done) = 0;
  virtual void removePlan(std::string id, ReplyHandler done) = 0;
};

}  // namespace kolvex::client
