#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Resolver.hpp"

namespace kolvex {

bool isBlockableAddress(std::string_view text);

// Every website and its "www." variant resolved; the blockable answers, unique, in ascending
// byte order. Never fails: a name that does not resolve contributes nothing.
std::vector<std::string> resolveAddresses(const platform::Resolver& resolver,
                                          const std::vector<std::string>& domains);

}  // namespace kolvex
