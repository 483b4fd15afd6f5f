#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/process/ProgramIdentity.hpp"

namespace kolvex::platform {

// A file the service opened on a process's behalf (its program or its script), with the
// version it had when opened. The descriptor is closed with the object; a ContentDigester
// reads it.
class OpenedFile {
 public:
  OpenedFile(int descriptor, FileVersion version) : descriptor_(descriptor), version_(version) {}
  // A file that was found but could not be opened without waiting (a lease of its owner's):
  // its version is known, its content is not.
  static OpenedFile unreadable(FileVersion version) {
    OpenedFile file(-1, version);
    file.readable_ = false;
    return file;
  }
  OpenedFile(OpenedFile&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)),
        version_(other.version_),
        readable_(other.readable_) {}
  OpenedFile& operator=(OpenedFile&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    version_ = other.version_;
    readable_ = other.readable_;
    return *this;
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  int descriptor() const { return descriptor_; }
  // False for an unreadable() file. Such a file of the owner's never counts as "not one of the
  // block's" for want of reading it.
  bool readable() const { return readable_; }
  const FileVersion& version() const { return version_; }
  // Where the file is linked now, as this process sees it; nothing for a file that was deleted
  // or that has no path (a pipe).
  std::optional<std::string> path() const;

 private:
  int descriptor_ = -1;
  FileVersion version_;
  bool readable_ = true;
};

}  // namespace kolvex::platform
