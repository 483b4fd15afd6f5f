#pragma once

#include <string>
#include <vector>

namespace kolvex {

// What one reader makes of a connection's first client bytes.
struct NameReading {
  // False while more bytes may still complete the form (and add names); true once the form is
  // whole, or the bytes are not (or can no longer be) that form.
  bool ended = true;
  // The host names read so far, as the wire spells them (wireHostName makes them comparable).
  // A form that turned out malformed keeps none: what the server would make of it is unknown.
  std::vector<std::string> names;
  // A TLS hello with Encrypted Client Hello: its real name is not among `names`.
  bool hidesName = false;
  // The client has sent all it sends before the server answers (a SOCKS5 greeting).
  bool awaitsServer = false;

  // More bytes may still make a name.
  static NameReading partial() {
    NameReading reading;
    reading.ended = false;
    return reading;
  }
  // The bytes name nothing, and never will.
  static NameReading nameless() { return NameReading(); }
};

}  // namespace kolvex
