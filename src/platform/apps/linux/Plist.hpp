#pragma once

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Error.hpp"

// What the readers of property lists (signatures, bundles) share on top of libplist.
namespace kolvex::platform {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The string stored under `key` in `dictionary`, read with its length; nothing when it is
// missing or holds another type. A string that holds a NUL byte is an error: every C string it
// would become further on would say something else. (libplist's own string getter aborts the
// process on such a string.)
Result<std::optional<std::string>> plistString(plist_t dictionary, const char* key);

// Whether the trailer of a binary property list keeps its offset table, its root object and
// every object's offset inside `bytes`. libplist forms pointers from these numbers before it
// checks them, which is undefined once they point far outside, so such input never reaches it.
// Other input passes.
bool hasSoundBinaryTrailer(std::string_view bytes);

}  // namespace kolvex::platform
