// The packet-filter control tool of this system, backed by nftables. It takes these argument
// lists and no others (anything else: a message on standard error, exit status 1):
//   -sr / -sn                  print the filter / translation lines of the main rule set
//   -f FILE                    load FILE as the main rule set
//   -a NAME -f -               replace the rules of anchor NAME with standard input, lines
//                              "block return out quick to ADDR" only
//   -a NAME -F rules           remove the rules of anchor NAME
//   -a NAME -sr                print the rules of anchor NAME that are in force: while they
//                              should be live, only those the nftables table still rejects
//   -s References              print the enable references held
//   -E                         take an enable reference, "Token : N" on standard error
//   -X N                       give back reference N
//   -k 0.0.0.0/0 -k ADDR, -k ::/0 -k ADDR
//                              cut the connections of this network namespace to ADDR
// While a reference is held and the main rule set evaluates anchor "com.apple/*", the rules of
// the anchors directly below "com.apple/" are live in the nftables table inet kolvex_pf, which
// every change replaces in one transaction. The state lives in /run/kolvex-pf, so it ends
// with the boot like the kernel's filter state does.
#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ConnectionStates.hpp"
#include "FilterStateFile.hpp"
#include "InputText.hpp"
#include "LiveRules.hpp"
#include "NftScript.hpp"
#include "Nftables.hpp"
#include "PfctlRun.hpp"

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
  CommandInput input{std::move(*text), {}};
  // The kernel's rules, not this tool's memory of them, say what is in force.
  if (std::holds_alternative<ShowAnchorRules>(command)) {
    Result<std::string> listing = listNftTable();
    if (!listing) return fail(listing.error());
    Result<std::set<std::string>> rejected = rejectedAddresses(*listing);
    if (!rejected) return fail(rejected.error());
    input.rejectedNow = std::move(*rejected);
  }
  return input;
}

// Saves the new state once the filter matches it; when the save fails the filter is put back
// to the state still on disk.
Result<void> commit(const FilterStateFile& store, const FilterState& before,
                    const FilterState& after) {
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
  Result<FilterStateFile> store = FilterStateFile::open(kStateDirectory);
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
