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
  std::vector<std::string> names;
  // The bytes broke the form after `names` were read: a server refuses them or reads them in
  // its own way, so the names may not be what it acts on. A blocked one among them still
  // refuses the connection (it may have been refused on them already), none lets it through.
  bool malformed = false;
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
  // The form broke after `names` had been read.
  static NameReading broken(std::vector<std::string> names) {
    NameReading reading;
    reading.names = std::move(names);
    reading.malformed = true;
    return reading;
  }
};

}  // namespace kolvex
