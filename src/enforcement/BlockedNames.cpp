#include "enforcement/BlockedNames.hpp"

#include "enforcement/WireHostName.hpp"

namespace kolvex {

BlockedNames::BlockedNames(std::vector<std::string> normalDomains) {
  for (std::string& domain : normalDomains) domains_.insert(std::move(domain));
}

bool BlockedNames::blocks(std::string_view name) const {
  if (domains_.empty()) return false;
  const std::optional<std::string> normal = wireHostName(name);
  return normal && blocksNormal(*normal);
}

bool BlockedNames::blocksNormal(std::string_view normalName) const {
  if (domains_.empty()) return false;
  // The name itself, then each parent at a label boundary: "a.b.example.com" is looked up as
  // itself, "b.example.com", "example.com" and "com".
  for (std::string_view suffix = normalName; !suffix.empty();) {
    if (domains_.contains(suffix)) return true;
    const auto dot = suffix.find('.');
    if (dot == std::string_view::npos) break;
    suffix.remove_prefix(dot + 1);
  }
  return false;
}

bool BlockedNames::empty() const {
  return domains_.empty();
}

}  // namespace kolvex
