/*
 * Both typed readers fetch the member first and check its type before converting it, because the
 * library's get throws on a mismatch and callers expect a failed result.
 */
#include "commitment/JsonMembers.hpp"

#include <nlohmann/json.hpp>

#include "commitment/FocusCommitment.hpp"

namespace kolvex {

using nlohmann::json;

Result<const json*> member(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return fail(jsonError(std::string("missing member \"") + key + "\""));
  // Points into `object`, so it is valid only while that object lives unchanged. A null value
  // counts as present.
  return &*found;
}

Result<std::string> stringMember(const json& object, const char* key) {
  auto value = member(object, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string())
    return fail(jsonError(std::string("member \"") + key + "\" is not a string"));
  return (*value)->get<std::string>();
}

Result<std::vector<std::string>> stringArrayMember(const json& object, const char* key) {
  auto value = member(object, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_array())
    return fail(jsonError(std::string("member \"") + key + "\" is not an array"));
  std::vector<std::string> out;
  out.reserve((*value)->size());
  for (const json& element : **value) {
    // One wrong element fails the whole read: ["a.com", 5] gives an error, while [] gives an empty
    // list.
    if (!element.is_string())
      return fail(
          jsonError(std::string("member \"") + key + "\" holds a value that is not a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace kolvex
