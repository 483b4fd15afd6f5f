#include "commitment/FocusCommitment.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "commitment/JsonMembers.hpp"
#include "common/Json.hpp"
#include "common/Utf8.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

Result<FocusApplication> applicationFromJson(const json& object) {
  if (!object.is_object()) return fail(jsonError("an application is not an object"));
  auto bundleIdentifier = stringMember(object, "bundleIdentifier");
  if (!bundleIdentifier) return fail(bundleIdentifier.error());
  auto name = stringMember(object, "name");
  if (!name) return fail(name.error());
  auto path = stringMember(object, "path");
  if (!path) return fail(path.error());
  return FocusApplication{std::move(*bundleIdentifier), std::move(*name), std::move(*path)};
}

// A missing member and null both read as no applications.
Result<std::vector<FocusApplication>> applicationsFromJson(const json& object) {
  const auto found = object.find("applications");
  if (found == object.end() || found->is_null()) return std::vector<FocusApplication>{};
  if (!found->is_array()) return fail(jsonError("member \"applications\" is not an array"));
  std::vector<FocusApplication> out;
  out.reserve(found->size());
  for (const json& element : *found) {
    auto application = applicationFromJson(element);
    // One bad element refuses the whole list, since skipping it would silently drop an
    // application.
    if (!application) return fail(application.error());
    out.push_back(std::move(*application));
  }
  return out;
}

bool textsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::ranges::equal(
      a, b, [](const std::string& x, const std::string& y) { return canonicallyEqual(x, y); });
}

}  // namespace

// Stricter than identity(): the same bundle identifier at another path or under another name is
// unequal.
bool FocusApplication::operator==(const FocusApplication& other) const {
  return canonicallyEqual(bundleIdentifier, other.bundleIdentifier) &&
         canonicallyEqual(name, other.name) && canonicallyEqual(path, other.path);
}

bool FocusCommitment::operator==(const FocusCommitment& other) const {
  return canonicallyEqual(id, other.id) && textsEqual(domains, other.domains) &&
         applications == other.applications && until == other.until;
}

Result<FocusCommitment> commitmentFromJson(const json& object) {
  if (!object.is_object()) return fail(jsonError("the commitment is not a JSON object"));
  auto id = stringMember(object, "id");
  if (!id) return fail(id.error());
  auto domains = stringArrayMember(object, "domains");
  if (!domains) return fail(domains.error());
  auto until = member(object, "until");
  if (!until) return fail(until.error());
  // Whole and fractional numbers both pass, so 800 is read as 800.0.
  if (!(*until)->is_number()) return fail(jsonError("member \"until\" is not a number"));
  auto applications = applicationsFromJson(object);
  if (!applications) return fail(applications.error());
  return FocusCommitment{std::move(*id), std::move(*domains), std::move(*applications),
                         (*until)->get<double>()};
}

Result<FocusCommitment> decodeCommitment(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return fail(parsed.error());
  return commitmentFromJson(*parsed);
}

json commitmentToJson(const FocusCommitment& commitment) {
  // Starting from an array writes a commitment without applications as [], where a default json
  // value would give null.
  json applications = json::array();
  for (const FocusApplication& application : commitment.applications) {
    // Each inner pair starts with a string, so the library builds an object of three members, not
    // an array of arrays.
    applications.push_back({{"bundleIdentifier", application.bundleIdentifier},
                            {"name", application.name},
                            {"path", application.path}});
  }
  return json{{"id", commitment.id},
              {"domains", commitment.domains},
              {"applications", std::move(applications)},
              {"until", commitment.until}};
}

// `until` must be finite to survive a round trip: the library prints NaN or infinity as null,
// which commitmentFromJson refuses.
std::string encodeCommitment(const FocusCommitment& commitment) {
  // Strings read from JSON are valid UTF-8; replacing keeps a hand-built record writable too.
  return commitmentToJson(commitment).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kolvex
