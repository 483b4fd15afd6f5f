// The packet-filter control tool of this system, backed by nftables. Its state lives in
// /run/kolvex-pf, so it ends with the boot like the kernel's filter state does.
#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ConnectionStates.hpp"
#include "InputText.hpp"
#include "NftScript.hpp"
#include "Nftables.hpp"
#include "PfctlRun.hpp"
#include "StateStore.hpp"

namespace kolvex::pf {
namespace {

std::uint64_t randomToken() {
  std::uint64_t value = 0;
  while (::getrandom(&value, sizeof value, 0) != sizeof value) {
  }
  return value;
}

Result<CommandInput> readInput(const PfctlCommand& command) {
  Result<std::string> text = std::string();
  if (const auto* load = std::get_if<LoadMainRuleSet>(&command)) text = readFileText(load->path);
  if (std::holds_alternative<LoadAnchorRules>(command)) text = readStandardInput();
  if (!text) return fail(text.error());
  return CommandInput{std::move(*text)};
}

// Saves the new state once the filter matches it; when the save fails the filter is put back
// to the state still on disk.
Result<void> commit(const StateStore& store, const FilterState& before, const FilterState& after) {
  if (Result<void> applied = applyNftScript(nftScript(liveAddresses(after))); !applied) {
    return applied;
  }
  Result<void> saved = store.save(after);
  if (!saved) (void)applyNftScript(nftScript(liveAddresses(before)));
  return saved;
}

Result<CommandOutcome> run(const PfctlCommand& command) {
  Result<CommandInput> input = readInput(command);
  if (!input) return fail(input.error());
  Result<StateStore> store = StateStore::open(kStateDirectory);
  if (!store) return fail(store.error());
  Result<FilterState> state = store->load();
  if (!state) return fail(state.error());
  Result<CommandOutcome> outcome = runCommand(command, *state, *input, randomToken);
  if (!outcome || !outcome->changed) return outcome;
  if (Result<void> committed = commit(*store, *state, outcome->state); !committed) {
    return fail(committed.error());
  }
  return outcome;
}

int report(const Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

}  // namespace
}  // namespace kolvex::pf

int main(int argc, char** argv) {
  using namespace kolvex::pf;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  kolvex::Result<PfctlCommand> command = parsePfctlArguments(arguments);
  if (!command) return report(command.error());
  if (const auto* kill = std::get_if<KillConnectionStates>(&*command)) {
    kolvex::Result<void> killed = killConnectionStates(kill->address);
    return killed ? 0 : report(killed.error());
  }
  kolvex::Result<CommandOutcome> outcome = run(*command);
  if (!outcome) return report(outcome.error());
  std::fputs(outcome->standardOutput.c_str(), stdout);
  std::fputs(outcome->standardError.c_str(), stderr);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
