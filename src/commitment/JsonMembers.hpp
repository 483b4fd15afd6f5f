#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "common/Error.hpp"

// Typed reads of the members of a JSON object, failing with a "JSON" error that names the
// member.
namespace kolvex {

// The member `key` of `object`; fails when it is missing.
Result<const nlohmann::json*> member(const nlohmann::json& object, const char* key);

// The member `key` of `object` when it holds a string.
Result<std::string> stringMember(const nlohmann::json& object, const char* key);

// The member `key` of `object` when it holds an array of nothing but strings.
Result<std::vector<std::string>> stringArrayMember(const nlohmann::json& object, const char* key);

}  // namespace kolvex
