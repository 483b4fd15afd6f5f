// Where in this file a line was sent says nothing about the service: no CODE_* fields.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/linux/Journal.hpp"

namespace kolvex::platform {
namespace {

constexpr const char* kIdentifier = "KolvexBlocker";

// One line each: a status with a line break would end at it, a journal field would be cut.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The journal, with each line's priority and fields; syslog(3) where no journal listens (a
// system booted without systemd), which keeps the message and the priority.
class Journal final : public SystemLog {
 public:
  void write(Severity severity, const std::string& message,
             const std::vector<LogField>& fields) override {
    std::vector<std::string> entries{
        "MESSAGE=" + oneLine(message),
        "PRIORITY=" + std::to_string(static_cast<int>(severity)),
        std::string("SYSLOG_IDENTIFIER=") + kIdentifier,
        "SYSLOG_FACILITY=" + std::to_string(LOG_DAEMON >> 3),
    };
    for (const auto& field : fields) entries.push_back(field.name + "=" + oneLine(field.value));
    std::vector<iovec> parts;
    for (auto& entry : entries) parts.push_back({entry.data(), entry.size()});
    if (sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0) return;
    toSyslog(severity, message);
  }

  void status(const std::string& line) override {
    sd_notify(0, ("STATUS=" + oneLine(line)).c_str());
  }

 private:
  static void toSyslog(Severity severity, const std::string& message) {
    // openlog keeps a pointer to the ident, so it must be a string that lives for ever.
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(kIdentifier, LOG_PID, LOG_DAEMON); });
    // The message is data, never a format.
    syslog(LOG_DAEMON | static_cast<int>(severity), "%s", message.c_str());
  }
};

}  // namespace

std::shared_ptr<SystemLog> makeSystemLog() {
  return std::make_shared<Journal>();
}

}  // namespace kolvex::platform
