#pragma once

#include <optional>
#include <string>

namespace kolvex {

// The ASCII form of a host name as browsers compute it (UTS #46, non-transitional, with the
// BiDi and CONTEXTJ checks): "b\u00FCcher.de" gives "xn--bcher-kva.de", "fa\u00DF.de" gives
// "xn--fa-hia.de", full-width letters and dots give their ASCII twins. Nothing when the name
// fails those checks or holds an "xn--" label that does not decode. Lengths, empty labels and
// "--" in the third and fourth places are left to the caller's own rules, as browsers do, and
// so is a hyphen at either end of a label in a name that is lower-case ASCII throughout.
// Safe from any thread.
std::optional<std::string> asciiDomain(std::string host);

}  // namespace kolvex
