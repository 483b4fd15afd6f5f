#pragma once

#include <string>

namespace kolvex::platform {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void write(const std::string& line) = 0;
};

}  // namespace kolvex::platform
