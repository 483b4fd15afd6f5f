#pragma once

#include <string_view>

// Programs that are never an application's identity, in one table: the shared ones, which
// run many applications, and the protected ones, which the desktop or this system needs alive.
namespace kolvex::SharedPrograms {

enum class Kind { none, shell, interpreter, launcher, protectedProgram };

// The file name of `path` without trailing version digits and dots, the name a shell,
// interpreter or launcher is known by: "python3.11" -> "python", "electron28" -> "electron".
std::string_view stemOf(std::string_view path);

// What the program at `path` is, by its resolved path. Shells, interpreters and launchers are
// judged by file name wherever they lie, version digits ignored ("python3.11" is "python");
// protected programs only in the system's own folders (below "/usr/"), where no user can put a
// file, so that a copy named like one stays blockable.
Kind kindOf(std::string_view path);

// A shell or an interpreter: it runs a script named in its arguments.
bool isInterpreter(std::string_view path);
// Shared or protected: never an identity, never learned.
bool isShared(std::string_view path);
// Protected: by its name in the system's folders, or lying in a protected folder.
bool isProtected(std::string_view path);
// Lying in a folder of protected programs ("/usr/lib/systemd/", "/usr/libexec/kolvex/"...),
// whatever the file's name.
bool isProtectedFolder(std::string_view path);
// A program in one of the system's command folders ("/usr/bin", "/bin"...): what any program
// may run for a moment. Never learned from what an application runs.
bool isSystemCommand(std::string_view path);

}  // namespace kolvex::SharedPrograms
