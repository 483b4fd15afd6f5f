/*
 * Returns a fresh random UUID as 36 uppercase characters, hyphens included.
 */
#include <uuid/uuid.h>

#include "platform/linux/LinuxFactories.hpp"

namespace kolvex::platform {

std::string randomUuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

}  // namespace kolvex::platform
