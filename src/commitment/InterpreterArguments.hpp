#pragma once

#include <string>
#include <string_view>
#include <vector>

// What an interpreter runs, read from its arguments as the interpreter itself reads them: each
// family's options, and which of them take a value, attached or as the next word.
namespace kolvex::InterpreterArguments {

enum class Family { none, python, perl, ruby, node, shell, lua, php, tcl };

// The family of the program at `path` (its own executable, never argv[0], which the caller
// chooses), by file name with version digits ignored.
Family familyOf(std::string_view path);

enum class Kind {
  none,           // code given in the arguments (-c, -e), or nothing to run
  file,           // a script file, as written: relative to the process's working folder
  module,         // python -m MODULE
  standardInput,  // the script comes on standard input
};

struct Script {
  Kind kind = Kind::none;
  std::string value;  // the file or the module
  bool operator==(const Script&) const = default;
};

// `arguments` is the whole command line, the program's own word first.
Script scriptOf(Family family, const std::vector<std::string>& arguments);

}  // namespace kolvex::InterpreterArguments
