// codesign: writes the signature section of an executable after linking, and reads it back.
//
//   codesign --sign --identifier ID --team TEAMID [--objcopy PATH] FILE
//   codesign --remove [--objcopy PATH] FILE
//   codesign --display FILE
//
// The section holds an XML property list dictionary with the strings "identifier" and
// "teamid". Signing again replaces the section.

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "RunProgram.hpp"
#include "platform/apps/linux/CodeSignature.hpp"

namespace {

using kolvex::platform::kSignatureSection;

struct Options {
  // Starts as none so that parse() can tell that no action was given; if several are given, the
  // last one wins.
  enum class Action { none, sign, remove, display } action = Action::none;
  std::optional<std::string> identifier;
  std::optional<std::string> team;
  std::string objcopy = "/usr/bin/objcopy";
  std::string file;
};

constexpr const char* kUsage =
    "usage: codesign --sign --identifier ID --team TEAMID [--objcopy PATH] FILE\n"
    "       codesign --remove [--objcopy PATH] FILE\n"
    "       codesign --display FILE\n";

// Returns nothing for any command line that main() should answer with the usage text. The file may
// stand anywhere among the options, but a second one is refused.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option that needs a value but comes last fails its test below and ends in the final else,
    // so argv[++i] stays inside the array.
    const bool hasValue = i + 1 < argc;
    if (argument == "--sign")
      options.action = Options::Action::sign;
    else if (argument == "--remove")
      options.action = Options::Action::remove;
    else if (argument == "--display")
      options.action = Options::Action::display;
    else if (argument == "--identifier" && hasValue)
      options.identifier = argv[++i];
    else if (argument == "--team" && hasValue)
      options.team = argv[++i];
    else if (argument == "--objcopy" && hasValue)
      options.objcopy = argv[++i];
    else if (!argument.starts_with("--") && options.file.empty())
      options.file = argument;
    else
      return std::nullopt;
  }
  // Compared with the action below: --sign with only a team gives true != false and is refused,
  // and --remove with both values gives false != true and is refused too.
  const bool signingComplete = options.identifier && options.team;
  if (options.file.empty() || options.action == Options::Action::none ||
      (options.action == Options::Action::sign) != signingComplete) {
    return std::nullopt;
  }
  return options;
}

// Runs objcopy on `file` in place with `arguments` in front of it.
bool runObjcopy(const Options& options, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), options.objcopy);
  arguments.push_back(options.file);
  const auto status = kolvex::tools::runProgram(options.objcopy.c_str(), std::move(arguments),
                                                kolvex::tools::ProgramOutput::inherited);
  if (!status) {
    std::cerr << "codesign: can't run " << options.objcopy << ": "
              << std::strerror(status.error().code) << '\n';
    return false;
  }
  return *status == 0;
}

int sign(const Options& options) {
  // A writable array, because mkstemp puts the real file name over the X characters; later uses of
  // `pattern` mean that name.
  char pattern[] = "/tmp/codesign-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) {
    std::cerr << "codesign: can't create a temporary file: " << std::strerror(errno) << '\n';
    return 1;
  }
  close(fd);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before objcopy reads it.
  std::ofstream(pattern, std::ios::binary)
      << kolvex::platform::encodeCodeSignature(*options.identifier, *options.team);
  const std::string section(kSignatureSection);
  // One objcopy run drops the old section and adds the new one. Without the "alloc" flag the
  // section stays in the file but is not loaded into memory when the program runs.
  const bool written =
      runObjcopy(options, {"--remove-section", section, "--add-section", section + "=" + pattern,
                           "--set-section-flags", section + "=readonly,contents"});
  // Removed before the result is looked at, so the temporary file goes away on failure too.
  unlink(pattern);
  if (!written) {
    std::cerr << "codesign: objcopy failed on " << options.file << '\n';
    return 1;
  }
  return 0;
}

int remove(const Options& options) {
  if (!runObjcopy(options, {"--remove-section", std::string(kSignatureSection)})) {
    std::cerr << "codesign: objcopy failed on " << options.file << '\n';
    return 1;
  }
  return 0;
}

int display(const Options& options) {
  const auto signature = kolvex::platform::readCodeSignature(options.file);
  if (!signature) {
    std::cerr << options.file << ": " << signature.error().message << '\n';
    return 1;
  }
  // A signature that lacks a field is still shown, with a placeholder for it, and exits 0.
  std::cout << "Executable=" << options.file << '\n'
            << "Identifier=" << signature->identifier.value_or("(none)") << '\n'
            << "TeamIdentifier=" << signature->teamIdentifier.value_or("not set") << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  switch (options->action) {
    case Options::Action::sign:
      return sign(*options);
    case Options::Action::remove:
      return remove(*options);
    case Options::Action::display:
      return display(*options);
    // parse() never returns this action; the case keeps the switch complete.
    case Options::Action::none:
      break;
  }
  return 2;
}
