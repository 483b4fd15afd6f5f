#pragma once

#include <string_view>

namespace kolvex {

// Where clients find the service: the stream socket that its socket unit listens on, or that
// the service binds itself when started by hand.
inline constexpr std::string_view kServiceSocketPath = "/run/com.orvane.kolvexapp.blocker";

}  // namespace kolvex
