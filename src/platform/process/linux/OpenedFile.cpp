#include "platform/process/OpenedFile.hpp"

#include <unistd.h>

namespace kolvex::platform {

OpenedFile::~OpenedFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace kolvex::platform
