#pragma once

#include <string>
#include <string_view>

#include "common/Error.hpp"
#include "platform/system/Descriptor.hpp"
#include "platform/system/linux/SigpipeBlock.hpp"

namespace kolvex::platform {

// Feeds `input` and collects the output at the same time, so a tool that prints more than a
// pipe holds before it has read all of its input cannot stall the run. Closing `inputEnd`
// when the input is used up tells the tool its input has ended.
class PipeExchange {
 public:
  PipeExchange(Descriptor inputEnd, std::string_view input, Descriptor outputEnd,
               SigpipeBlock& sigpipe);

  // Runs until the output has ended and all input is written; the first pipe error ends the
  // exchange. Both ends are released when it returns, successful or not.
  Result<std::string> run();

 private:
  Result<void> exchange();
  Result<void> writeSome();
  Result<void> readSome();

  Descriptor inputEnd_;
  std::string_view remaining_;
  Descriptor outputEnd_;
  SigpipeBlock& sigpipe_;
  std::string output_;
};

}  // namespace kolvex::platform
