#include "app/TroubleText.hpp"

#include "client/ServiceRequests.hpp"

namespace kolvex::app {

TroubleReport troubleOf(const Error& error) {
  switch (client::failureOf(error).value_or(client::ClientFailure::protocol)) {
    case client::ClientFailure::unreachable:
      return {Trouble::unreachable, {}};
    case client::ClientFailure::busy:
      return {Trouble::busy, {}};
    case client::ClientFailure::timedOut:
      return {Trouble::noAnswer, {}};
    case client::ClientFailure::closed:
      // The connection's own sentence names the command-line client.
      return {Trouble::other,
              "The blocker service closed the connection without answering. It answers only the "
              "Kolvex application installed by the administrator, run by an ordinary user."};
    case client::ClientFailure::protocol:
      break;
  }
  return {Trouble::other, error.message};
}

std::string troubleText(const TroubleReport& report) {
  switch (report.trouble) {
    case Trouble::none:
      return {};
    case Trouble::unreachable:
      return "The blocker service can't be reached: it isn't installed or isn't running. Install "
             "the \u201Ckolvex-blocker\u201D package, or ask the computer's administrator to, then "
             "try again.";
    case Trouble::busy:
      return "The blocker service is busy. Try again in a moment.";
    case Trouble::noAnswer:
      if (!report.message.empty()) return report.message;
      return "The blocker service did not answer in time. Kolvex asks it again in a few seconds.";
    case Trouble::root:
      return "Kolvex is running as root. Close it and open it again as yourself: the blocker "
             "service serves ordinary users only.";
    case Trouble::other:
      return report.message;
  }
  return report.message;
}

std::string troubleDetail(const TroubleReport& report) {
  if (report.trouble == Trouble::noAnswer) {
    return "An administrator sees why with: systemctl status kolvex-blocker "
           "kolvex-blocker.socket";
  }
  if (report.trouble != Trouble::unreachable) return {};
  return "An administrator starts an installed service with: sudo systemctl enable --now "
         "kolvex-blocker.socket";
}

}  // namespace kolvex::app
