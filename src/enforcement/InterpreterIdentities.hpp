#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commitment/InterpreterArguments.hpp"
#include "platform/apps/DesktopEntryReader.hpp"
#include "platform/process/ProcessTable.hpp"
#include "platform/system/ContentDigester.hpp"

namespace kolvex {

// Tells an interpreter by what it is: the system's interpreters known by file and content, so
// that a renamed copy ("snake") or one run through the dynamic loader has its arguments read as
// that interpreter reads them; and by its name, as before. A multi-call program (busybox) is the
// applet its arguments choose. Not thread-safe: used from the service queue.
class InterpreterIdentities {
 public:
  // Without a digester, interpreters are known by their file alone.
  explicit InterpreterIdentities(const platform::ContentDigester* digester = nullptr);

  // Reads the interpreters on the system's search path.
  void prepare(const platform::DesktopEntryReader& reader);
  void clear();

  // What a process reads as its script: the interpreter's family and the arguments as that
  // interpreter reads them, its own word first.
  struct Reading {
    InterpreterArguments::Family family = InterpreterArguments::Family::none;
    std::vector<std::string> arguments;
  };

  // How process `pid`, which runs `executable` (its program's file at `version`, when known),
  // reads its arguments; nothing when it is no interpreter.
  std::optional<Reading> readingOf(platform::ProcessTable& processes, int pid,
                                   std::string_view executable,
                                   const std::optional<platform::FileVersion>& version);

 private:
  // What a system interpreter's file is: one family, or a multi-call program.
  struct Kind {
    InterpreterArguments::Family family = InterpreterArguments::Family::none;
    bool multiCall = false;
  };

  std::optional<Kind> kindOf(platform::ProcessTable& processes, int pid,
                             std::string_view executable,
                             const std::optional<platform::FileVersion>& version);
  std::optional<Kind> kindByIdentity(platform::ProcessTable& processes, int pid,
                                     const platform::FileVersion& version);
  // The system interpreters of that size, digested now if they were not yet.
  void digestInterpretersOf(std::uint64_t size);

  const platform::ContentDigester* digester_;
  bool prepared_ = false;
  std::unordered_map<platform::FileKey, Kind, platform::FileKeyHash> files_;
  std::unordered_map<platform::ContentKey, Kind, platform::ContentKeyHash> contents_;
  // The system's interpreters kept open and digested only once a program of the same size
  // turns up: most blocks never see a copy of one, and some are large.
  std::unordered_multimap<std::uint64_t, std::pair<platform::OpenedFile, Kind>> undigested_;
  std::unordered_set<std::uint64_t> sizes_;
  // Digests of the programs that had an interpreter's size, per file version; a failed one too.
  std::unordered_map<platform::FileVersion, std::optional<platform::ContentDigest>,
                     platform::FileVersionHash>
      digests_;
};

}  // namespace kolvex
