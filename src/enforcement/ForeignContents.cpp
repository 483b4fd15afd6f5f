#include "enforcement/ForeignContents.hpp"

namespace kolvex {

void ForeignContents::clear() {
  bySize_.clear();
}

void ForeignContents::add(std::filesystem::path path, const platform::FileVersion& version) {
  bySize_.emplace(version.size, Foreign{.path = std::move(path), .file = version.file});
}

bool ForeignContents::shares(const platform::DesktopEntryReader& reader,
                             const platform::OpenedFile& file, ProgramIdentityStore& store) const {
  const auto [first, last] = bySize_.equal_range(file.version().size);
  if (first == last) return false;
  const auto digest = store.digestOf(file);
  if (!digest) return false;
  for (auto candidate = first; candidate != last; ++candidate) {
    // The file itself: a program in a system folder is no copy of itself.
    if (candidate->second.file == file.version().file) continue;
    const auto other = reader.open(candidate->second.path);
    if (other && other->version().file != file.version().file &&
        other->version().size == file.version().size && store.digestOf(*other) == digest) {
      return true;
    }
  }
  return false;
}

}  // namespace kolvex
