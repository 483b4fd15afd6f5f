#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex::test {

using Bytes = std::vector<std::uint8_t>;

struct HelloExtension {
  std::uint16_t type;
  Bytes body;
};

Bytes bytesOf(std::string_view text);

// The body of a server_name extension with one host_name entry per name.
Bytes serverNameBody(const std::vector<std::string>& names);
// A ClientHello handshake message (header included) with these extensions, in this order.
Bytes clientHello(const std::vector<HelloExtension>& extensions);
// The handshake message cut into handshake records of at most `fragment` bytes each.
Bytes inRecords(const Bytes& handshake, std::size_t fragment = 16384);
// A whole hello for `name` in one record; with `ech`, an Encrypted Client Hello extension too.
Bytes helloFor(const std::string& name, bool ech = false);

// Clients' first bytes captured on the loopback interface (tests/fixtures/first-bytes): every
// one of them names "www.example-blocked.com".
std::filesystem::path capturedDirectory();
Bytes readCapture(const std::filesystem::path& path);

}  // namespace kolvex::test
