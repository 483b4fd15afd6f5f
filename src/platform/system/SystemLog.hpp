#pragma once

#include <string>
#include <vector>

namespace kolvex::platform {

// How much a line matters; the values are the syslog levels that the journal's PRIORITY holds.
enum class Severity { error = 3, warning = 4, notice = 5, info = 6 };

// A field beside a log line's message, for an admin to filter on: a journal field name
// (upper-case letters, digits and underscores) and its value.
struct LogField {
  std::string name;
  std::string value;

  bool operator==(const LogField&) const = default;
};

// What the service tells the system about itself: lines for the system log, and the one line
// that the service manager shows as the service's status. Thread-safe.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void write(Severity severity, const std::string& message,
                     const std::vector<LogField>& fields) = 0;
  void write(Severity severity, const std::string& message) { write(severity, message, {}); }
  // Replaces the status line; nothing is shown where no service manager started the service.
  virtual void status(const std::string& line) = 0;
};

}  // namespace kolvex::platform
