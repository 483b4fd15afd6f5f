// tarnlock: the command-line client of the blocker service.

#include <iostream>

#include "CommandLine.hpp"
#include "Commands.hpp"
#include "common/Time.hpp"

namespace {

using namespace kolvex::tarnlock;

// Plain words: the block on standard output, the service's or our own message on standard
// error when the request did not succeed.
void printPlain(Action action, const Outcome& outcome, double now) {
  if (outcome.version) std::cout << "Blocker service version " << *outcome.version << "\n";
  if (outcome.block) std::cout << describeBlock(*outcome.block, now);
  if (outcome.message) (outcome.ok ? std::cout : std::cerr) << *outcome.message << "\n";
  if (action == Action::status && outcome.ok && !outcome.block && !outcome.message) {
    std::cout << "No block is running.\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line) {
    std::cerr << line.error().message << "\n";
    return 1;
  }
  if (line->action == Action::help) {
    std::cout << helpText();
    return 0;
  }
  if (line->action == Action::apps) return runApps(*line);
  Outcome outcome;
  switch (line->action) {
    case Action::start:
      outcome = runStart(*line);
      break;
    case Action::status:
      outcome = runStatus(*line);
      break;
    case Action::version:
      outcome = runVersion(*line);
      break;
    case Action::help:
    case Action::apps:
      break;
  }
  const double now = kolvex::referenceSecondsNow();
  if (line->json)
    std::cout << outcomeJson(outcome, now);
  else
    printPlain(line->action, outcome, now);
  return outcome.ok ? 0 : 1;
}
