#include "lifecycle/BlockState.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "commitment/JsonMembers.hpp"
#include "common/Json.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

// A JSON number holding a whole value in [low, high]. A float counts when it is whole.
template <class Integer>
Result<Integer> integerMember(const json& object, const char* key) {
  auto value = member(object, key);
  if (!value) return fail(value.error());
  const json& number = **value;
  const auto outOfRange = [key] {
    return fail(jsonError(std::string("member \"") + key + "\" is not a whole number in range"));
  };
  constexpr auto low = std::numeric_limits<Integer>::min();
  constexpr auto high = std::numeric_limits<Integer>::max();
  // The library also reports unsigned numbers as integers, so this test has to come first: a value
  // above the signed 64-bit maximum would otherwise be read through int64_t and change.
  if (number.is_number_unsigned()) {
    const auto unsignedValue = number.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(high)) return outOfRange();
    return static_cast<Integer>(unsignedValue);
  }
  if (number.is_number_integer()) {
    const auto signedValue = number.get<std::int64_t>();
    if (signedValue < static_cast<std::int64_t>(low)) return outOfRange();
    // Only a positive value is compared as unsigned, since a negative one would turn into a huge
    // number. With a 32-bit unsigned target, -1 already failed the lower bound of 0.
    if (signedValue > 0 &&
        static_cast<std::uint64_t>(signedValue) > static_cast<std::uint64_t>(high))
      return outOfRange();
    return static_cast<Integer>(signedValue);
  }
  if (number.is_number_float()) {
    const double floatValue = number.get<double>();
    // high + 1 is a power of two, so it is exact as a double where high itself may not be.
    const double limit = static_cast<double>(high / 2 + 1) * 2.0;
    // For a 32-bit unsigned target the limit is 4294967296.0: 4294967295.0 passes, 4294967296.0 is
    // refused, and 7.5 fails the whole-number test. Refusing here keeps the cast below defined, as
    // converting a double outside the target's range is not.
    if (std::trunc(floatValue) != floatValue || floatValue < static_cast<double>(low) ||
        floatValue >= limit)
      return outOfRange();
    return static_cast<Integer>(floatValue);
  }
  return fail(jsonError(std::string("member \"") + key + "\" is not a number"));
}

// A missing member and null both mean no token.
Result<std::optional<std::string>> tokenMember(const json& object) {
  const auto found = object.find("token");
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(jsonError("member \"token\" is not a string"));
  return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

std::optional<std::string> usableToken(const BlockState& state, std::int64_t currentBoot) {
  if (state.boot != currentBoot) return std::nullopt;
  return state.token;
}

json blockStateToJson(const BlockState& state) {
  json object{{"commitment", commitmentToJson(state.commitment)},
              {"owner", state.owner},
              {"addresses", state.addresses},
              {"boot", state.boot}};
  // Left out rather than written as null; tokenMember reads both as no token, so a state without
  // one survives the round trip.
  if (state.token) object["token"] = *state.token;
  return object;
}

Result<BlockState> blockStateFromJson(const json& object) {
  if (!object.is_object()) return fail(jsonError("the block state is not a JSON object"));
  auto commitmentJson = member(object, "commitment");
  if (!commitmentJson) return fail(commitmentJson.error());
  auto commitment = commitmentFromJson(**commitmentJson);
  if (!commitment) return fail(commitment.error());
  auto owner = integerMember<std::uint32_t>(object, "owner");
  if (!owner) return fail(owner.error());
  auto addresses = stringArrayMember(object, "addresses");
  if (!addresses) return fail(addresses.error());
  auto token = tokenMember(object);
  if (!token) return fail(token.error());
  auto boot = integerMember<std::int64_t>(object, "boot");
  if (!boot) return fail(boot.error());
  return BlockState{std::move(*commitment), *owner, std::move(*addresses), std::move(*token),
                    *boot};
}

Result<std::string> encodeBlockState(const BlockState& state) {
  try {
    return blockStateToJson(state).dump();
  } catch (const json::exception& error) {
    return fail(jsonError(error.what()));
  }
}

Result<BlockState> decodeBlockState(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return fail(parsed.error());
  return blockStateFromJson(*parsed);
}

}  // namespace kolvex
