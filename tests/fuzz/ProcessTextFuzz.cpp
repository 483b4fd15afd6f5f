#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commitment/InterpreterArguments.hpp"
#include "platform/process/LoaderArguments.hpp"
#include "platform/process/linux/ProcText.hpp"

// What a process shows of itself: its command line, its command name inside the stat line, the
// paths of its mappings and mounts and its security label are all its owner's choice.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kolvex::platform::proctext::parseParentProcessId(text);
  (void)kolvex::platform::proctext::lastExecutableMapping(text, 0xfe00, 500);
  (void)kolvex::platform::proctext::snapOfLabel(text);
  if (const auto range = kolvex::platform::proctext::executableMappingOf(text, 0xfe00, 500)) {
    (void)kolvex::platform::proctext::mapFilesName(*range);
  }
  (void)kolvex::platform::proctext::mapFilesName(text);
  (void)kolvex::platform::proctext::fuseMounterOf(text, 467);
  (void)kolvex::platform::proctext::descriptorNamedBy(text, 4321);
  std::vector<std::string> words;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\0', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  using kolvex::InterpreterArguments::Family;
  for (const Family family : {Family::python, Family::perl, Family::ruby, Family::node,
                              Family::shell, Family::lua, Family::php, Family::tcl}) {
    (void)kolvex::InterpreterArguments::scriptOf(family, words);
  }
  (void)kolvex::platform::loadedProgramArguments(words);
  return 0;
}
