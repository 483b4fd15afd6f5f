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
[[nodiscard]] std::expected<std::vector<std::string>, BlocklistError> normalizedDomains(
    std::string_view text, bool allowEmpty);

// What a client sends: normalizedDomains, but an entry whose normal name normalises further is
// refused as invalid, quoted as typed. A host that begins with "www." twice does that:
// "www.www.example.com" gives "www.example.com", which gives "example.com". The service
// accepts only a list that is its own normal form, so it would refuse such a list with a
// message that names no entry.
[[nodiscard]] std::expected<std::vector<std::string>, BlocklistError> sendableDomains(
    std::string_view text, bool allowEmpty);

// The entries of website text as normalizedDomains splits them, in order, as views into
// `text`; for a window that checks each entry on its own.
std::vector<std::string_view> entriesOf(std::string_view text);

}  // namespace kolvex::FocusBlocklist
