/*
 * Applies one parsed command to a filter state held in memory and hands back the new state with
 * the text to print. std::visit picks the Runner overload for the command's type; that overload
 * edits the state and wraps it with unchanged() or changed(). The flag set there tells the caller
 * whether to synchronise the filter and save.
 */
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

// The state is owned, but the input and the token source are references, so a Runner must not
// outlive the runCommand call. Both helpers move the state out, so one Runner serves one command.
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
    // The text is built as the argument, before unchanged() moves away the state it is read from.
    return unchanged(joinedLines(filterLines(state.mainRuleSet)));
  }
  Result<CommandOutcome> operator()(const ShowTranslationRules&) {
    return unchanged(joinedLines(translationLines(state.mainRuleSet)));
  }
  Result<CommandOutcome> operator()(const LoadMainRuleSet& command) {
    // Text that the decoder would alter is refused before the state is touched.
    if (decodeUtf8Lossy(input.text) != input.text) {
      return fail(blockerError("pfctl: " + command.path + ": not a text file"));
    }
    state.mainRuleSet = input.text;
    return changed();
  }
  Result<CommandOutcome> operator()(const LoadAnchorRules& command) {
    Result<std::vector<std::string>> addresses = parseAnchorRules(input.text);
    if (!addresses) return fail(addresses.error());
    // Replaces the anchor's whole list, and adds the anchor when it is new.
    state.anchors[command.anchor] = std::move(*addresses);
    return changed();
  }
  Result<CommandOutcome> operator()(const FlushAnchorRules& command) {
    // Flushing an unknown anchor succeeds too, and still counts as a change.
    state.anchors.erase(command.anchor);
    return changed();
  }
  Result<CommandOutcome> operator()(const AddEnableReference&) {
    std::uint64_t token = newToken();
    while (token == 0 || state.references.contains(token)) token = newToken();
    state.references.insert(token);
    return changed("Token : " + std::to_string(token) + "\n");
  }
  Result<CommandOutcome> operator()(const ReleaseEnableReference& command) {
    // erase() returns how many tokens it removed, so giving back the same token twice fails the
    // second time.
    if (state.references.erase(command.token) == 0) {
      return fail(blockerError("pfctl: no enable reference " + std::to_string(command.token)));
    }
    return changed();
  }
  // std::visit needs an overload for every alternative; main handles this command before it gets
  // here.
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
