#include "PfctlRun.hpp"

#include "AnchorRules.hpp"
#include "MainRuleSet.hpp"
#include "common/Utf8.hpp"

namespace kolvex::pf {
namespace {

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct Runner {
  FilterState state;
  const CommandInput& input;
  const std::function<std::uint64_t()>& newToken;

  CommandOutcome unchanged(std::string output) {
    return CommandOutcome{std::move(state), false, std::move(output), {}};
  }
  CommandOutcome changed(std::string error = {}) {
    return CommandOutcome{std::move(state), true, {}, std::move(error)};
  }

  Result<CommandOutcome> operator()(const ShowFilterRules&) {
    return unchanged(joinedLines(filterLines(state.mainRuleSet)));
  }
  Result<CommandOutcome> operator()(const ShowTranslationRules&) {
    return unchanged(joinedLines(translationLines(state.mainRuleSet)));
  }
  Result<CommandOutcome> operator()(const LoadMainRuleSet& command) {
    if (decodeUtf8Lossy(input.text) != input.text) {
      return fail(blockerError("pfctl: " + command.path + ": not a text file"));
    }
    state.mainRuleSet = input.text;
    return changed();
  }
  Result<CommandOutcome> operator()(const LoadAnchorRules& command) {
    Result<std::vector<std::string>> addresses = parseAnchorRules(input.text);
    if (!addresses) return fail(addresses.error());
    state.anchors[command.anchor] = std::move(*addresses);
    return changed();
  }
  Result<CommandOutcome> operator()(const FlushAnchorRules& command) {
    state.anchors.erase(command.anchor);
    return changed();
  }
  // Rules that should be live but that the table no longer rejects (someone flushed or
  // deleted it behind this tool's back) are not in force, so they are not listed. Rules of a
  // filter that is disabled, or whose main rule set does not evaluate the anchor, are listed as
  // loaded, as the real tool lists them.
  Result<CommandOutcome> operator()(const ShowAnchorRules& command) {
    const auto found = state.anchors.find(command.anchor);
    if (found == state.anchors.end()) return unchanged({});
    const bool live = !state.references.empty() && evaluatesAppleAnchors(state.mainRuleSet) &&
                      isAppleChildAnchor(command.anchor);
    std::string listing;
    for (const std::string& address : found->second) {
      if (!live || input.rejectedNow.contains(address)) {
        listing += "block return out quick to " + address + "\n";
      }
    }
    return unchanged(std::move(listing));
  }
  Result<CommandOutcome> operator()(const ShowReferences&) {
    std::string listing = "TOKENS:\n";
    for (const std::uint64_t token : state.references) listing += std::to_string(token) + "\n";
    return unchanged(std::move(listing));
  }
  Result<CommandOutcome> operator()(const AddEnableReference&) {
    std::uint64_t token = newToken();
    while (token == 0 || state.references.contains(token)) token = newToken();
    state.references.insert(token);
    return changed("Token : " + std::to_string(token) + "\n");
  }
  Result<CommandOutcome> operator()(const ReleaseEnableReference& command) {
    if (state.references.erase(command.token) == 0) {
      return fail(blockerError("pfctl: no enable reference " + std::to_string(command.token)));
    }
    return changed();
  }
  Result<CommandOutcome> operator()(const KillConnectionStates&) {
    return fail(blockerError("pfctl: connection states are not part of the saved state"));
  }
};

}  // namespace

Result<CommandOutcome> runCommand(const PfctlCommand& command, FilterState state,
                                  const CommandInput& input,
                                  const std::function<std::uint64_t()>& newToken) {
  return std::visit(Runner{std::move(state), input, newToken}, command);
}

}  // namespace kolvex::pf
