#pragma once

#include <optional>
#include <string_view>

namespace kolvex::platform {

// The snap named in `text` between `prefix` and the next `separator`: "/snap/NAME/..." for a
// program in a snap's own files, "snap.NAME.APP" for the AppArmor label of a snap's process.
// Nothing when the name is empty or not followed by the separator.
std::optional<std::string_view> snapNameIn(std::string_view text, std::string_view prefix,
                                           char separator);

}  // namespace kolvex::platform
