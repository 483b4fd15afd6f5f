#pragma once

#include <string>

namespace kolvex::app {

// A domain as the service holds it, for people to read: "xn--bcher-kva.example" gives
// "bücher.example". A name that does not decode cleanly is shown as it is, so the user never
// sees a name other than the one that is blocked.
std::string displayDomain(const std::string& asciiDomain);

}  // namespace kolvex::app
