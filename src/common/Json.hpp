#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/Error.hpp"

// The one way the project reads JSON text: the document, or a "JSON" error with the reader's own
// description. The reader's exceptions never leave it.
namespace kolvex {

Result<nlohmann::json> parseJson(std::string_view text);

}  // namespace kolvex
