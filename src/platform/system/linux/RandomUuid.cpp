#include <uuid/uuid.h>

#include "platform/system/linux/RandomUuid.hpp"

namespace kolvex::platform {

std::string randomUuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

}  // namespace kolvex::platform
