#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "client/TerminalText.hpp"
#include "commitment/FocusCommitment.hpp"

namespace kolvex::tarnlock {

// What a command ends with, for the plain-words and the JSON form alike.
struct Outcome {
  bool ok = false;
  std::optional<FocusCommitment> block{};  // the block that runs, when there is one
  std::optional<std::string> message{};    // the service's sentence, or the client's own
  std::optional<std::int64_t> version{};
  bool reportsRunning = false;  // status: say "running" true or false in JSON
  bool otherUser = false;       // status: the block that runs is another user's
  // status: whether blocked apps are stopped at their start ("in force", "not in force",
  // "unavailable"); nothing from a service that cannot tell
  std::optional<std::string> execDenial{};
  // start and status: a line for the user beside the block (a browser that must be restarted)
  std::optional<std::string> notice{};
};

// The lines that describe a running block: until when, time left, what it blocks, with the
// websites' names in the form `text` can show.
std::string describeBlock(const FocusCommitment& block, double now,
                          const client::TerminalText& text);

// One JSON object with "ok" and whatever the outcome holds; with `asciiOnly`, every character
// outside ASCII is escaped.
std::string outcomeJson(const Outcome& outcome, double now, bool asciiOnly);

// The whole JSON text of `json`, one line.
std::string jsonLine(const nlohmann::json& json, bool asciiOnly);

}  // namespace kolvex::tarnlock
