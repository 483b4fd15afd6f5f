#pragma once

#include <string>
#include <vector>

namespace kolvex::platform {

// The system resolver. Safe to call from several threads at once.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // The numeric texts (NI_NUMERICHOST) of every answer for `host`, in the resolver's order;
  // empty when the lookup fails. Entries whose conversion fails are left out.
  virtual std::vector<std::string> numericAddresses(const std::string& host) const = 0;
};

}  // namespace kolvex::platform
