#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "enforcement/ProgramIdentityStore.hpp"
#include "platform/apps/DesktopEntryReader.hpp"

namespace kolvex {

// Programs that are not the block's own: the system's programs and those of the menu entries
// the block does not name. A block's program whose content one of them has too is known by its
// file alone, and a copy of one is never learned, so that closing the app closes no bystander
// (Electron apps ship byte-identical launchers; apps bundle copies of system tools). Digests
// are computed only on a size match, through the store's cache.
class ForeignContents {
 public:
  void clear();
  void add(std::filesystem::path path, const platform::FileVersion& version);

  // Whether another file than `file` among them has its content.
  bool shares(const platform::DesktopEntryReader& reader, const platform::OpenedFile& file,
              ProgramIdentityStore& store) const;

 private:
  struct Foreign {
    std::filesystem::path path;
    platform::FileKey file;
  };
  std::unordered_multimap<std::uint64_t, Foreign> bySize_;
};

}  // namespace kolvex
