#include "commitment/InterpreterArguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvex::InterpreterArguments {
namespace {

using Words = std::vector<std::string>;

// The directory does not matter and version suffixes are ignored: python3 and python3.11 are both
// python, perl5.36.0 is perl. Programs outside the known families, java among them, give none.
TEST(InterpreterArgumentsTest, FamilyOfTheProgramsOwnName) {
  struct Case {
    const char* path;
    Family family;
  };
  // Each element names Case because a range-for over a braced list has to deduce the element type,
  // which bare inner braces would not allow.
  for (const Case& c :
       {Case{"/usr/bin/python3.11", Family::python},
        Case{"/home/a/conda/bin/python3", Family::python},
        Case{"/usr/bin/perl5.36.0", Family::perl}, Case{"/usr/bin/ruby3.1", Family::ruby},
        Case{"/usr/bin/node", Family::node}, Case{"/usr/bin/bash", Family::shell},
        Case{"/usr/bin/dash", Family::shell}, Case{"/usr/bin/lua5.4", Family::lua},
        Case{"/usr/bin/php8.2", Family::php}, Case{"/usr/bin/tclsh8.6", Family::tcl},
        Case{"/usr/bin/wish", Family::tcl}, Case{"/opt/game/game", Family::none},
        Case{"/usr/bin/java", Family::none}}) {
    EXPECT_EQ(familyOf(c.path), c.family) << c.path;
  }
}

// The script each family runs, with the options that take a value in both spellings.
TEST(InterpreterArgumentsTest, ScriptOfEachFamily) {
  const Script none{};
  const auto file = [](const char* path) { return Script{.kind = Kind::file, .value = path}; };
  const Script input{.kind = Kind::standardInput, .value = {}};
  struct Case {
    Family family;
    Words arguments;
    Script script;
  };
  const std::vector<Case> cases{
      {Family::python, {"python3", "/opt/notes/notes.py"}, file("/opt/notes/notes.py")},
      {Family::python, {"python3", "-u", "-O", "notes/notes.py", "-x"}, file("notes/notes.py")},
      {Family::python, {"python3", "-W", "ignore", "notes.py"}, file("notes.py")},
      {Family::python, {"python3", "-Wignore", "-X", "dev", "notes.py"}, file("notes.py")},
      {Family::python, {"python3", "-uW", "ignore", "notes.py"}, file("notes.py")},
      {Family::python, {"python3", "--check-hash-based-pycs", "never", "n.py"}, file("n.py")},
      {Family::python, {"python3", "-m", "notes"}, Script{.kind = Kind::module, .value = "notes"}},
      {Family::python, {"python3", "-mnotes"}, Script{.kind = Kind::module, .value = "notes"}},
      {Family::python, {"python3", "-c", "import notes"}, none},
      {Family::python, {"python3"}, input},
      {Family::python, {"python3", "-"}, input},
      {Family::python, {"python3", "--", "-odd.py"}, file("-odd.py")},
      {Family::perl, {"perl", "-w", "-I", "lib", "notes.pl"}, file("notes.pl")},
      {Family::perl, {"perl", "-Ilib", "-MData::Dumper", "-l", "notes.pl"}, file("notes.pl")},
      {Family::perl, {"perl", "-wle", "print 1", "notes.pl"}, none},
      {Family::ruby, {"ruby", "-r", "json", "-I", "lib", "notes.rb"}, file("notes.rb")},
      {Family::ruby, {"ruby", "--disable", "gems", "notes.rb"}, file("notes.rb")},
      {Family::ruby, {"ruby", "--disable=gems", "notes.rb"}, file("notes.rb")},
      {Family::ruby, {"ruby", "-e", "puts 1"}, none},
      {Family::node, {"node", "-r", "dotenv/config", "app.js"}, file("app.js")},
      {Family::node, {"node", "--require", "x", "--title", "t", "app.js"}, file("app.js")},
      {Family::node, {"node", "--max-old-space-size=4096", "app.js"}, file("app.js")},
      {Family::node, {"node", "--eval", "1"}, none},
      {Family::node, {"node", "--dns-result-order", "ipv4first", "app.js"}, file("app.js")},
      {Family::node, {"node", "--dns-result-order=ipv4first", "app.js"}, file("app.js")},
      {Family::node,
       {"node", "--env-file", ".env", "--import", "tsx", "-C", "dev", "--inspect", "app.js"},
       file("app.js")},
      {Family::node,
       {"node", "--unhandled-rejections", "strict", "--no-warnings", "a.js"},
       file("a.js")},
      {Family::node,
       {"node", "--experimental-loader", "l.mjs", "--watch-path", "src", "a.js"},
       file("a.js")},
      {Family::shell, {"bash", "-o", "errexit", "+O", "extglob", "run.sh"}, file("run.sh")},
      {Family::shell, {"bash", "--rcfile", "rc", "run.sh"}, file("run.sh")},
      {Family::shell, {"sh", "-e", "run.sh"}, file("run.sh")},
      {Family::shell, {"sh", "-c", "exec game"}, none},
      {Family::shell, {"bash", "-s"}, input},
      {Family::lua, {"lua", "-l", "socket", "-e", "x=1", "game.lua"}, file("game.lua")},
      {Family::lua, {"lua5.4", "-lsocket", "game.lua"}, file("game.lua")},
      {Family::php, {"php", "-d", "memory_limit=1G", "-c", "php.ini", "app.php"}, file("app.php")},
      {Family::php, {"php", "-f", "app.php"}, file("app.php")},
      {Family::php, {"php", "-r", "echo 1;"}, none},
      {Family::tcl, {"tclsh", "-encoding", "utf-8", "app.tcl"}, file("app.tcl")},
      {Family::tcl, {"wish", "-name", "x", "-sync", "app.tcl"}, file("app.tcl")},
      {Family::none, {"game", "notes.py"}, none},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& word : c.arguments) line += word + " ";
    SCOPED_TRACE(line);
    const Script script = scriptOf(c.family, c.arguments);
    EXPECT_EQ(script.kind, c.script.kind);
    EXPECT_EQ(script.value, c.script.value);
  }
}

}  // namespace
}  // namespace kolvex::InterpreterArguments
