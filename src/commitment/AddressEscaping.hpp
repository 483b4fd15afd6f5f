#pragma once

#include <string>

namespace kolvex {

// A website address as a browser sends it, so that a strict RFC 3986 parser takes what people
// paste from the address bar. After the authority, every byte that the path, query or
// fragment may not hold is percent-encoded ("|", "[", a second "#", non-ASCII bytes, a "%"
// that starts no escape). In the authority only non-ASCII bytes are encoded, the IRI way, so
// that an international host reaches the parser; its ASCII text is never touched, and the
// host rules see what was typed. An address whose text before "://" is not a scheme is
// returned as it is: there is no authority to find.
std::string escapedAddress(std::string address);

}  // namespace kolvex
