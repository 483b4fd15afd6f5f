// tarnlock: the command-line client of the blocker service.

#include <clocale>
#include <iostream>

#include "CommandLine.hpp"
#include "Commands.hpp"
#include "PlanCommand.hpp"
#include "client/TerminalText.hpp"
#include "common/Time.hpp"

namespace {

using namespace kolvex::tarnlock;
using kolvex::client::TerminalText;

// Plain words: the block on standard output, the service's or our own message on standard
// error when the request did not succeed.
void printPlain(Action action, const Outcome& outcome, double now, const TerminalText& text) {
  if (outcome.version) std::cout << "Blocker service version " << *outcome.version << "\n";
  if (outcome.block) std::cout << text(describeBlock(*outcome.block, now, text));
  if (outcome.notice) std::cout << text(*outcome.notice) << "\n";
  if (outcome.message) (outcome.ok ? std::cout : std::cerr) << text(*outcome.message) << "\n";
  if (action == Action::status && outcome.ok && !outcome.block && !outcome.message) {
    std::cout << "No block is running.\n";
  }
}

// A mistake on the command line: in JSON when asked for, and the same exit status either way.
int reportMistake(const kolvex::Error& mistake, bool json, const TerminalText& text) {
  if (json) {
    std::cout << outcomeJson(Outcome{.ok = false, .message = mistake.message}, 0, !text.unicode());
  } else {
    std::cerr << text(mistake.message) << "\n" << kHelpHint << "\n";
  }
  return 1;
}

Outcome run(const CommandLine& line) {
  switch (line.action) {
    case Action::start:
      return runStart(line);
    case Action::status:
      return runStatus(line);
    case Action::extend:
      return runExtend(line);
    case Action::add:
      return runAdd(line);
    case Action::version:
      return runVersion(line);
    case Action::help:
    case Action::apps:
      break;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Only the character set: numbers and messages stay as they are in every locale.
  std::setlocale(LC_CTYPE, "");
  const TerminalText text = TerminalText::ofLocale();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && arguments[0] == "plan") {
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    const auto plan = parsePlanCommandLine(rest);
    if (!plan) return reportMistake(plan.error(), asksForJson(rest), text);
    return runPlanCommand(*plan, text);
  }
  const auto line = parseCommandLine(arguments);
  if (!line) return reportMistake(line.error(), asksForJson(arguments), text);
  if (line->action == Action::help) {
    std::cout << text(helpText());
    return 0;
  }
  if (line->action == Action::apps) return runApps(*line, text);
  const Outcome outcome = run(*line);
  const double now = kolvex::referenceSecondsNow();
  if (line->json)
    std::cout << outcomeJson(outcome, now, !text.unicode());
  else
    printPlain(line->action, outcome, now, text);
  return outcome.ok ? 0 : 1;
}
