#pragma once

#include <filesystem>

#include "FilterState.hpp"
#include "common/Error.hpp"

namespace kolvex::pf {

inline constexpr const char* kStateDirectory = "/run/kolvex-pf";

// The tool's state directory, locked for the life of the object so that runs of the tool
// happen one after the other. The directory is created with mode 0700 when missing and
// refused when it is not a private directory of the current user. The state lives in one
// file, replaced atomically, so a run that dies leaves the old or the new state whole.
class FilterStateFile {
 public:
  static Result<FilterStateFile> open(const std::filesystem::path& directory);

  FilterStateFile(FilterStateFile&& other) noexcept;
  FilterStateFile& operator=(FilterStateFile&&) = delete;
  ~FilterStateFile();

  Result<FilterState> load() const;  // no file yet: the empty state
  Result<void> save(const FilterState& state) const;

 private:
  FilterStateFile(std::filesystem::path directory, int fd)
      : directory_(std::move(directory)), fd_(fd) {}

  std::filesystem::path directory_;
  int fd_ = -1;  // the directory, flock()ed
};

}  // namespace kolvex::pf
