#pragma once

#include <cstdint>
#include <memory>

#include "platform/process/ProgramIdentity.hpp"

namespace kolvex::platform {

// Whether blocked programs are stopped at their exec, as the client is told: the numbers are
// part of the wire format.
enum class ExecDenialState : std::int64_t {
  unavailable = 0,  // this machine or this service cannot gate execs at all
  notInForce =
      1,  // no block to enforce, or the gate fell back to closing programs after they start
  inForce = 2,
};

// Stops a block's programs before they run a single instruction, for their owner only. The
// process scan and exec events stay the backstop: whatever the gate cannot decide, it lets
// through.
class ExecGate {
 public:
  virtual ~ExecGate() = default;
  // Denies the programs of `identities` to their owner from now on. The snapshot is never
  // changed afterwards; a new one replaces it whole. nullptr or an empty snapshot lets every
  // program run again. From the service queue; never waits on the gate's answers.
  virtual void enforce(std::shared_ptr<const ProgramIdentities> identities) = 0;
  // Any thread.
  virtual ExecDenialState state() const = 0;
};

}  // namespace kolvex::platform
