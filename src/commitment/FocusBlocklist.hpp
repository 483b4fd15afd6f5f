#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"

namespace kolvex::FocusBlocklist {

// Why a blocklist or an application list was refused. `message()` is shown to the user as is.
struct BlocklistError {
  enum class Kind { invalid, applications, empty, tooMany };
  Kind kind;
  std::string payload;  // invalid: the entry as split; applications: the complete message

  std::string message() const;
  Error toError() const;  // a service error (blockerError) carrying message()
  bool operator==(const BlocklistError&) const = default;
};

// Website text to the distinct normal domain names in ascending byte order.
std::expected<std::vector<std::string>, BlocklistError> normalizedDomains(std::string_view text,
                                                                          bool allowEmpty);

}  // namespace kolvex::FocusBlocklist
