#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"

namespace kolvex {

// One application that may not run while a block lasts. Identified by `bundleIdentifier`.
struct FocusApplication {
  std::string bundleIdentifier;
  std::string name;  // shown to the user inside messages only
  std::string path;  // absolute path of the ".app" directory

  const std::string& identity() const { return bundleIdentifier; }

  // Texts compare as Unicode text: canonically equivalent strings are equal.
  bool operator==(const FocusApplication& other) const;
};

// What a client asks the service to enforce. A value: whoever stores one keeps its own copy.
struct FocusCommitment {
  std::string id;
  std::vector<std::string> domains;
  std::vector<FocusApplication> applications;
  double until = 0;  // seconds since 2001-01-01T00:00:00 UTC

  bool operator==(const FocusCommitment& other) const;
};

// Reads the JSON form. Any missing required member, member of another type or text that is
// not JSON fails the whole reading with a "JSON" error describing why.
Result<FocusCommitment> decodeCommitment(std::string_view json);
Result<FocusCommitment> commitmentFromJson(const nlohmann::json& json);

// Writes the JSON form; `encodeCommitment` gives compact text.
nlohmann::json commitmentToJson(const FocusCommitment& commitment);
std::string encodeCommitment(const FocusCommitment& commitment);

}  // namespace kolvex
