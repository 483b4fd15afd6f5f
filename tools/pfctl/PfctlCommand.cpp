#include "PfctlCommand.hpp"

#include <charconv>

#include "AnchorRules.hpp"

namespace kolvex::pf {
namespace {

Error usage(const std::vector<std::string>& arguments) {
  std::string text = "pfctl: unsupported arguments:";
  for (const std::string& argument : arguments) text += " '" + argument + "'";
  return blockerError(std::move(text));
}

bool isAnchorComponentByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// Needs exactly four arguments. The name is checked before the operation, so a bad name is what
// gets reported when both are wrong.
Result<PfctlCommand> parseAnchorCommand(const std::vector<std::string>& arguments) {
  const std::string& anchor = arguments[1];
  if (!isValidAnchorName(anchor)) return fail(blockerError("pfctl: invalid anchor name"));
  if (arguments[2] == "-f" && arguments[3] == "-") return LoadAnchorRules{anchor};
  if (arguments[2] == "-F" && arguments[3] == "rules") return FlushAnchorRules{anchor};
  return fail(usage(arguments));
}

// Accepts -k SOURCE -k ADDRESS, where SOURCE must cover all of IPv4 or all of IPv6. Only the
// address goes into the command, in canonical form.
Result<PfctlCommand> parseKill(const std::vector<std::string>& arguments) {
  if (arguments[2] != "-k" || (arguments[1] != "0.0.0.0/0" && arguments[1] != "::/0")) {
    return fail(usage(arguments));
  }
  std::optional<std::string> address = canonicalAddress(arguments[3]);
  if (!address) return fail(blockerError("pfctl: not a numeric address: '" + arguments[3] + "'"));
  return KillConnectionStates{*address};
}

}  // namespace

// Components must not be empty: "com.apple/a" passes, while "/a", "a//b" and "a/" fail.
bool isValidAnchorName(std::string_view name) {
  if (name.empty() || name.size() > 1024) return false;
  std::size_t componentLength = 0;
  for (char c : name) {
    if (c == '/') {
      if (componentLength == 0) return false;
      componentLength = 0;
    } else if (isAnchorComponentByte(c)) {
      ++componentLength;
    } else {
      return false;
    }
  }
  // Zero here means that the name ended in a slash.
  return componentLength > 0;
}

std::optional<std::uint64_t> parseToken(std::string_view text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits. A 20-digit number above it
  // passes this test, and from_chars then reports it as out of range.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<PfctlCommand> parsePfctlArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1) {
    if (arguments[0] == "-sr") return ShowFilterRules{};
    if (arguments[0] == "-sn") return ShowTranslationRules{};
    if (arguments[0] == "-E") return AddEnableReference{};
  }
  if (arguments.size() == 2) {
    if (arguments[0] == "-f" && !arguments[1].empty() && arguments[1] != "-") {
      return LoadMainRuleSet{arguments[1]};
    }
    if (arguments[0] == "-s" && arguments[1] == "References") return ShowReferences{};
    if (arguments[0] == "-X") {
      std::optional<std::uint64_t> token = parseToken(arguments[1]);
      if (!token) return fail(blockerError("pfctl: invalid token: '" + arguments[1] + "'"));
      return ReleaseEnableReference{*token};
    }
  }
  if (arguments.size() == 3 && arguments[0] == "-a" && arguments[2] == "-sr") {
    if (!isValidAnchorName(arguments[1])) return fail(blockerError("pfctl: invalid anchor name"));
    return ShowAnchorRules{arguments[1]};
  }
  if (arguments.size() == 4) {
    if (arguments[0] == "-a") return parseAnchorCommand(arguments);
    if (arguments[0] == "-k") return parseKill(arguments);
  }
  return fail(usage(arguments));
}

}  // namespace kolvex::pf
