#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kolvex {

// The block's websites, in normal form (FocusBlocklist's normal domains); a name matches itself
// and every subdomain. Immutable once made, so one instance may be read from any thread.
class BlockedNames {
 public:
  explicit BlockedNames(std::vector<std::string> normalDomains);

  // `name` is compared in normal form (wireHostName): case, a trailing dot, a port, and
  // international names as A-labels. An address literal names no website.
  bool blocks(std::string_view name) const;
  // The same for a name already in normal form, as wireHostName gives it.
  bool blocksNormal(std::string_view normalName) const;
  bool empty() const;

 private:
  // Looked up by views, so that matching a name allocates nothing.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> domains_;
};

}  // namespace kolvex
