#pragma once

#include <string>
#include <string_view>

namespace kolvex {

// What a caller learns of a block that another user runs: only that the machine is taken.
// `machine` is how the platform names the machine ("this computer").
inline std::string otherUserMessage(std::string_view machine) {
  return "Tarnlock is running for another user on " + std::string(machine) + ".";
}

// Whether a status message is that sentence, whatever the machine's name, so that a client
// built for one platform reads the service of another.
inline bool isOtherUserMessage(std::string_view message) {
  constexpr std::string_view kStart = "Tarnlock is running for another user on ";
  return message.size() > kStart.size() + 1 && message.starts_with(kStart) &&
         message.ends_with('.') && message.find('\n') == std::string_view::npos;
}

}  // namespace kolvex
