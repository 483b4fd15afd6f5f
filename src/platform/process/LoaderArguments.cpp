#include "platform/process/LoaderArguments.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kolvex::platform {
namespace {

// The loader's options that take the next word as their value.
constexpr std::array<std::string_view, 7> kValueOptions = {
    "--library-path",         "--inhibit-rpath",    "--audit", "--preload", "--argv0",
    "--glibc-hwcaps-prepend", "--glibc-hwcaps-mask"};
// The options after which the loader runs no program of its own will.
constexpr std::array<std::string_view, 6> kNoProgram = {
    "--list", "--verify", "--help", "--version", "--list-tunables", "--list-diagnostics"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view word) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

}  // namespace

std::optional<LoaderCommand> loaderCommandOf(const std::vector<std::string>& arguments) {
  LoaderCommand command;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string_view word = arguments[at];
    if (among(kNoProgram, word)) return std::nullopt;
    if (among(kValueOptions, word)) {
      if (++at >= arguments.size()) return std::nullopt;
      if (word == "--argv0") command.argv0 = arguments[at];
      continue;
    }
    // "--inhibit-cache" and any word of the loader's that is not the program: the loader refuses
    // an option it does not know, so only words it took for options start with "--" here.
    if (word.starts_with("--")) continue;
    command.program = at;
    return command;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> loadedProgramArguments(
    const std::vector<std::string>& arguments) {
  const auto command = loaderCommandOf(arguments);
  if (!command) return std::nullopt;
  std::vector<std::string> words(arguments.begin() + static_cast<std::ptrdiff_t>(command->program),
                                 arguments.end());
  if (command->argv0) words.front() = *command->argv0;
  return words;
}

}  // namespace kolvex::platform
