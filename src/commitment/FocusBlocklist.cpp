#include "commitment/FocusBlocklist.hpp"

namespace kolvex::FocusBlocklist {

std::string BlocklistError::message() const {
  switch (kind) {
    case Kind::invalid:
      return "\u201C" + payload +
             "\u201D isn't a website domain. Use a domain such as example.com.";
    case Kind::applications:
      return payload;
    case Kind::empty:
      return "Add at least one website or app before starting Tarnlock.";
    case Kind::tooMany:
      return "Use at most 100 websites in a blocklist.";
  }
  return payload;
}

Error BlocklistError::toError() const {
  return blockerError(message());
}

std::expected<std::vector<std::string>, BlocklistError> normalizedDomains(std::string_view text,
                                                                          bool allowEmpty) {
  (void)text;
  (void)allowEmpty;
  return std::vector<std::string>{};
}

}  // namespace kolvex::FocusBlocklist
