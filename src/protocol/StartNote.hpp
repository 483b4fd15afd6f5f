#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

// The one note a started block may carry beside its commitment: apps whose program other apps
// share, so that only their own installed file is kept closed. A client tells it from a
// problem by its words, as the reply's form has no place of its own for it.
inline std::string fileAloneNote(const std::vector<std::string>& names) {
  std::string quoted;
  for (const std::string& name : names) {
    quoted += (quoted.empty() ? "" : ", ") + std::string("\u201C") + name + "\u201D";
  }
  return names.size() == 1 ? "Only the installed copy of " + quoted +
                                 " is kept closed: other apps share its program."
                           : "Only the installed copies of " + quoted +
                                 " are kept closed: other apps share their programs.";
}

// Whether a start reply's message is that note rather than a problem.
inline bool isFileAloneNote(std::string_view message) {
  return message.starts_with("Only the installed cop") &&
         (message.ends_with(" share its program.") ||
          message.ends_with(" share their programs.")) &&
         message.find('\n') == std::string_view::npos;
}

}  // namespace kolvex
