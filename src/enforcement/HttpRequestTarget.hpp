#pragma once

#include <optional>
#include <string_view>

namespace kolvex {

// The host (with its port, if any) that a request target names: the whole target of a CONNECT,
// the authority of an absolute target without its user information; nothing for an origin-form
// ("/path") or asterisk target.
std::optional<std::string_view> requestTargetHost(std::string_view method, std::string_view target);

}  // namespace kolvex
