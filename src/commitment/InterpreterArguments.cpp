#include "commitment/InterpreterArguments.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>

#include "commitment/SharedPrograms.hpp"

namespace kolvex::InterpreterArguments {
namespace {

using Names = std::span<const std::string_view>;

// One family's options. `value`: takes a value, attached or as the next word. `code`: the value
// is code to run, so there is no script. `attached`: takes whatever follows the letter in the
// same word and nothing else (perl's -M, -x, -i...). `digits`: optional digits attached, then
// the cluster goes on ("-wle CODE" is -w, -l, -e CODE). `module`: python -m. `file`: php -f.
// `input`: the script comes on standard input (sh -s). Long options take a value as "=VALUE"
// or as the next word.
struct Options {
  std::string_view value;
  std::string_view code;
  std::string_view attached;
  std::string_view digits;  // followed by optional digits, then more letters (perl -l, -0)
  std::string_view module;
  std::string_view file;
  std::string_view input;
  Names longValue;
  Names longCode;
  bool plusOptions = false;  // shells: "+o name" as well as "-o name"
};

constexpr std::string_view kPythonLong[] = {"--check-hash-based-pycs"};
constexpr std::string_view kRubyLong[] = {
    "--encoding", "--external-encoding", "--internal-encoding", "--disable", "--enable",
    "--dump",     "--backtrace-limit"};
// Node's options of every kind but a switch: a value, a host and port, a number or a list,
// given as "=VALUE" or as the next word (the releases of Debian and of the project, 18 to 24).
// Options that Node hands to V8 take their value only after "=".
constexpr std::string_view kNodeLong[] = {"--allow-fs-read",
                                          "--allow-fs-write",
                                          "--build-snapshot-config",
                                          "--conditions",
                                          "--cpu-prof-dir",
                                          "--cpu-prof-interval",
                                          "--cpu-prof-name",
                                          "--debug-port",
                                          "--diagnostic-dir",
                                          "--disable-proto",
                                          "--disable-warning",
                                          "--dns-result-order",
                                          "--env-file",
                                          "--env-file-if-exists",
                                          "--es-module-specifier-resolution",
                                          "--experimental-config-file",
                                          "--experimental-default-type",
                                          "--experimental-loader",
                                          "--experimental-policy",
                                          "--experimental-sea-config",
                                          "--experimental-specifier-resolution",
                                          "--heap-prof-dir",
                                          "--heap-prof-interval",
                                          "--heap-prof-name",
                                          "--heapsnapshot-near-heap-limit",
                                          "--heapsnapshot-signal",
                                          "--icu-data-dir",
                                          "--import",
                                          "--input-type",
                                          "--inspect-port",
                                          "--inspect-publish-uid",
                                          "--loader",
                                          "--localstorage-file",
                                          "--max-http-header-size",
                                          "--network-family-autoselection-attempt-timeout",
                                          "--openssl-config",
                                          "--policy-integrity",
                                          "--redirect-warnings",
                                          "--report-dir",
                                          "--report-directory",
                                          "--report-filename",
                                          "--report-signal",
                                          "--require",
                                          "--run",
                                          "--secure-heap",
                                          "--secure-heap-min",
                                          "--security-revert",
                                          "--snapshot-blob",
                                          "--stack-trace-limit",
                                          "--test-concurrency",
                                          "--test-coverage-branches",
                                          "--test-coverage-exclude",
                                          "--test-coverage-functions",
                                          "--test-coverage-include",
                                          "--test-coverage-lines",
                                          "--test-isolation",
                                          "--test-name-pattern",
                                          "--test-reporter",
                                          "--test-reporter-destination",
                                          "--test-shard",
                                          "--test-skip-pattern",
                                          "--test-timeout",
                                          "--title",
                                          "--tls-cipher-list",
                                          "--tls-keylog",
                                          "--trace-event-categories",
                                          "--trace-event-file-pattern",
                                          "--trace-require-module",
                                          "--unhandled-rejections",
                                          "--use-largepages",
                                          "--v8-pool-size",
                                          "--watch-kill-signal",
                                          "--watch-path"};
constexpr std::string_view kNodeCode[] = {"--eval", "--print"};
constexpr std::string_view kShellLong[] = {"--rcfile", "--init-file"};
// tclsh and wish spell their long options with one dash.
constexpr std::string_view kTclLong[] = {"-encoding", "-display", "-geometry", "-name",
                                         "-colormap", "-use",     "-visual"};

Options optionsOf(Family family) {
  Options o;
  switch (family) {
    case Family::python:
      o.value = "WXQ", o.code = "c", o.module = "m", o.longValue = kPythonLong;
      break;
    case Family::perl:
      o.value = "I", o.code = "eE", o.attached = "MmxiCdDV", o.digits = "l0";
      break;
    case Family::ruby:
      o.value = "IrCXE", o.code = "e", o.attached = "FxiK", o.digits = "0WT";
      o.longValue = kRubyLong;
      break;
    case Family::node:
      o.value = "rC", o.code = "ep", o.longValue = kNodeLong, o.longCode = kNodeCode;
      break;
    case Family::shell:
      o.value = "oO", o.code = "c", o.input = "s", o.longValue = kShellLong, o.plusOptions = true;
      break;
    case Family::lua:
      o.value = "le";
      break;
    case Family::php:
      o.value = "cdztS", o.code = "rBRFE", o.file = "f";
      break;
    case Family::tcl:
      o.longValue = kTclLong;
      break;
    case Family::none:
      break;
  }
  return o;
}

bool contains(Names names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads the command line word by word, as the interpreter does.
class Reader {
 public:
  Reader(const Options& options, const std::vector<std::string>& arguments)
      : options_(options), arguments_(arguments) {}

  Script run() {
    for (at_ = 1; at_ < arguments_.size(); ++at_) {
      const std::string& word = arguments_[at_];
      if (word == "--") return fileAt(at_ + 1);
      if (word == "-") return {.kind = Kind::standardInput, .value = {}};
      const bool option =
          word.size() > 1 && (word[0] == '-' || (options_.plusOptions && word[0] == '+'));
      if (!option) return {.kind = Kind::file, .value = word};
      if (const auto done = optionWord(word)) return *done;
    }
    return {.kind = Kind::standardInput, .value = {}};
  }

 private:
  Script fileAt(std::size_t index) const {
    if (index >= arguments_.size()) return {.kind = Kind::standardInput, .value = {}};
    return {.kind = Kind::file, .value = arguments_[index]};
  }

  // The value of an option that takes one: the rest of the word, or the next word.
  std::string takeValue(std::string_view rest) {
    if (!rest.empty()) return std::string(rest);
    return ++at_ < arguments_.size() ? arguments_[at_] : std::string();
  }

  // What an option word settles: a script, no script, or nothing (read on).
  std::optional<Script> optionWord(const std::string& word) {
    if (word.starts_with("--") || contains(options_.longValue, word)) {
      const std::string name = word.substr(0, word.find('='));
      if (contains(options_.longCode, name)) return Script{};
      if (contains(options_.longValue, name) && word.find('=') == std::string::npos) ++at_;
      return std::nullopt;
    }
    // A cluster of one-letter options: "-uW ignore", "-wle CODE".
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
      const char c = word[letter];
      const std::string_view rest = std::string_view(word).substr(letter + 1);
      if (options_.code.find(c) != std::string_view::npos) return Script{};
      if (options_.module.find(c) != std::string_view::npos) {
        return Script{.kind = Kind::module, .value = takeValue(rest)};
      }
      if (options_.file.find(c) != std::string_view::npos) {
        return Script{.kind = Kind::file, .value = takeValue(rest)};
      }
      if (options_.input.find(c) != std::string_view::npos) {
        return Script{.kind = Kind::standardInput, .value = {}};
      }
      if (options_.value.find(c) != std::string_view::npos) {
        takeValue(rest);
        return std::nullopt;
      }
      if (options_.attached.find(c) != std::string_view::npos) return std::nullopt;
      if (options_.digits.find(c) != std::string_view::npos) {
        while (letter + 1 < word.size() &&
               std::isxdigit(static_cast<unsigned char>(word[letter + 1])) != 0 &&
               options_.code.find(word[letter + 1]) == std::string_view::npos) {
          ++letter;
        }
      }
    }
    return std::nullopt;
  }

  const Options& options_;
  const std::vector<std::string>& arguments_;
  std::size_t at_ = 1;
};

}  // namespace

Family familyOf(std::string_view path) {
  const std::string_view stem = SharedPrograms::stemOf(path);
  struct Name {
    std::string_view stem;
    Family family;
  };
  static constexpr Name kNames[] = {
      {"python", Family::python}, {"pypy", Family::python}, {"perl", Family::perl},
      {"ruby", Family::ruby},     {"node", Family::node},   {"nodejs", Family::node},
      {"sh", Family::shell},      {"bash", Family::shell},  {"dash", Family::shell},
      {"zsh", Family::shell},     {"ksh", Family::shell},   {"mksh", Family::shell},
      {"rbash", Family::shell},   {"ash", Family::shell},   {"lua", Family::lua},
      {"luajit", Family::lua},    {"php", Family::php},     {"tclsh", Family::tcl},
      {"wish", Family::tcl},
  };
  for (const Name& name : kNames) {
    if (name.stem == stem) return name.family;
  }
  return Family::none;
}

Script scriptOf(Family family, const std::vector<std::string>& arguments) {
  if (family == Family::none) return {};
  const Options options = optionsOf(family);
  return Reader(options, arguments).run();
}

}  // namespace kolvex::InterpreterArguments
