#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commitment/FocusCommitment.hpp"

namespace kolvex::tarnlock {

// What a command ends with, for the plain-words and the JSON form alike.
struct Outcome {
  bool ok = false;
  std::optional<FocusCommitment> block{};  // the block that runs, when there is one
  std::optional<std::string> message{};    // the service's sentence, or the client's own
  std::optional<std::int64_t> version{};
  bool reportsRunning = false;  // status: say "running" true or false in JSON
  // status: whether blocked apps are stopped at their start ("in force", "not in force",
  // "unavailable"); nothing from a service that cannot tell
  std::optional<std::string> execDenial{};
};

// The lines that describe a running block: until when, time left, what it blocks.
std::string describeBlock(const FocusCommitment& block, double now);

// One JSON object with "ok" and whatever the outcome holds.
std::string outcomeJson(const Outcome& outcome, double now);

}  // namespace kolvex::tarnlock
