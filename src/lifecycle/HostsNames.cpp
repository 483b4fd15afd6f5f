#include "lifecycle/HostsNames.hpp"

namespace kolvex {

std::vector<std::string> hostsSectionDomains(const BlockState& state) {
  return state.commitment.domains;
}

}  // namespace kolvex
