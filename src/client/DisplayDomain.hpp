#pragma once

#include <string>

namespace kolvex::client {

// A domain as the service holds it, for people to read: "xn--bcher-kva.example" gives
// "bücher.example". A name that does not decode cleanly is shown as it is, so the user never
// sees a name other than the one that is blocked. The window and the command line both show
// names by this rule. Safe from any thread.
std::string displayDomain(const std::string& asciiDomain);

}  // namespace kolvex::client
