#include <syslog.h>

#include <mutex>

#include "platform/linux/LinuxFactories.hpp"

namespace kolvex::platform {
namespace {

class Syslog final : public SystemLog {
 public:
  void write(const std::string& line) override {
    // openlog keeps a pointer to the ident, so it must be a string that lives for ever.
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("KolvexBlocker", LOG_PID, LOG_DAEMON); });
    // The line is data, never a format.
    syslog(LOG_DAEMON | LOG_ERR, "%s", line.c_str());
  }
};

}  // namespace

std::shared_ptr<SystemLog> makeSyslog() {
  return std::make_shared<Syslog>();
}

}  // namespace kolvex::platform
