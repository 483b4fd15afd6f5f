#pragma once

#include <string>
#include <vector>

namespace kolvex::platform {

// Asks the machine's configured name servers directly, past the hosts file and the resolver's
// caches, for the addresses of host names. Each call stands alone, so any thread may make one.
class NameServerQuery {
 public:
  virtual ~NameServerQuery() = default;
  // The numeric texts of the A and AAAA answers for each of `hosts`, in the same order as
  // `hosts`. All names are asked at once, and the call returns when each has been answered or
  // has timed out; a name without an answer gets an empty list.
  virtual std::vector<std::vector<std::string>> addressesOf(
      const std::vector<std::string>& hosts) = 0;
};

}  // namespace kolvex::platform
