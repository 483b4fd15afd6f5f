#include "FilterState.hpp"

#include <nlohmann/json.hpp>

#include "AnchorRules.hpp"
#include "MainRuleSet.hpp"
#include "PfctlCommand.hpp"
#include "common/Json.hpp"

namespace kolvex::pf {
namespace {

Error damaged(const std::string& why) {
  return Error{"JSON", 1, "pfctl: damaged state: " + why};
}

// Each item is stored as canonicalAddress returns it, so another spelling in the file is brought
// to the canonical one here.
Result<std::vector<std::string>> decodeAddresses(const nlohmann::json& list) {
  if (!list.is_array()) return fail(damaged("anchor rules are not a list"));
  std::vector<std::string> addresses;
  for (const nlohmann::json& item : list) {
    std::optional<std::string> address =
        item.is_string() ? canonicalAddress(item.get<std::string>()) : std::nullopt;
    if (!address) return fail(damaged("not an address in an anchor"));
    addresses.push_back(std::move(*address));
  }
  return addresses;
}

// at() throws when a member is missing, so this has to be called inside the try block of
// decodeFilterState. After a failure `state` may be partly filled and must be dropped.
Result<void> decodeMembers(const nlohmann::json& json, FilterState& state) {
  const nlohmann::json& main = json.at("mainRuleSet");
  const nlohmann::json& anchors = json.at("anchors");
  const nlohmann::json& references = json.at("references");
  if (!main.is_string() || !anchors.is_object() || !references.is_array()) {
    return fail(damaged("a member has the wrong type"));
  }
  state.mainRuleSet = main.get<std::string>();
  for (const auto& [name, rules] : anchors.items()) {
    if (!isValidAnchorName(name)) return fail(damaged("invalid anchor name"));
    Result<std::vector<std::string>> addresses = decodeAddresses(rules);
    if (!addresses) return fail(addresses.error());
    state.anchors.emplace(name, std::move(*addresses));
  }
  for (const nlohmann::json& token : references) {
    // Without this check get() would quietly convert a negative number: -1 would become
    // 18446744073709551615.
    if (!token.is_number_unsigned()) return fail(damaged("a reference is not a token"));
    state.references.insert(token.get<std::uint64_t>());
  }
  return {};
}

}  // namespace

std::string encodeFilterState(const FilterState& state) {
  nlohmann::json json = {{"mainRuleSet", state.mainRuleSet},
                         {"anchors", state.anchors},
                         {"references", state.references}};
  // The main rule set was checked to be UTF-8 when it was loaded; replace rather than throw.
  return json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<FilterState> decodeFilterState(std::string_view text) {
  const Result<nlohmann::json> parsed = parseJson(text);
  if (!parsed) return fail(damaged(parsed.error().message));
  try {
    const nlohmann::json& json = *parsed;
    if (!json.is_object()) return fail(damaged("not an object"));
    FilterState state;
    if (Result<void> read = decodeMembers(json, state); !read) return fail(read.error());
    return state;
  } catch (const nlohmann::json::exception& error) {
    return fail(damaged(error.what()));
  }
}

std::set<std::string> liveAddresses(const FilterState& state) {
  // A set, so an address listed in several anchors appears once.
  std::set<std::string> addresses;
  if (state.references.empty() || !evaluatesAppleAnchors(state.mainRuleSet)) return addresses;
  for (const auto& [name, rules] : state.anchors) {
    // Anchors elsewhere, such as "com.apple/a/b", stay in the state but contribute nothing.
    if (isAppleChildAnchor(name)) addresses.insert(rules.begin(), rules.end());
  }
  return addresses;
}

}  // namespace kolvex::pf
