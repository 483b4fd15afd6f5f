#pragma once

#include <string>

#include "app/BlockViewModel.hpp"
#include "common/Error.hpp"

namespace kolvex::app {

struct TroubleReport {
  Trouble trouble = Trouble::none;
  std::string message;  // other: what to show; noAnswer: in place of the usual text, if any
};

// The trouble a failed request stands for.
TroubleReport troubleOf(const Error& error);

// The banner: what happened and what to do about it. Empty for no trouble.
std::string troubleText(const TroubleReport& report);
// The command behind the banner, for whoever administers the computer. Empty for most troubles.
std::string troubleDetail(const TroubleReport& report);

}  // namespace kolvex::app
