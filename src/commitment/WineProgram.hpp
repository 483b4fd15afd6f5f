#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/apps/DesktopEntryReader.hpp"

namespace kolvex::WineProgram {

// The file of this machine that an entry's Wine runs when told `file`: a Windows path in the
// entry's prefix (WINEPREFIX in its Exec) or the user's default one, and a shell link (".lnk",
// as Wine's own menu entries use) followed to its program. `file` itself when it is neither.
std::string fileOf(const platform::DesktopEntryReader& reader, const std::vector<std::string>& exec,
                   std::uint32_t user, std::string file);

}  // namespace kolvex::WineProgram
