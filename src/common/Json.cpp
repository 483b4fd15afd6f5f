#include "common/Json.hpp"

namespace kolvex {

Result<nlohmann::json> parseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& error) {
    return fail(jsonError(error.what()));
  }
}

}  // namespace kolvex
