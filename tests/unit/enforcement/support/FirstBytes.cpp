#include "FirstBytes.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/BuildPaths.hpp"

namespace kolvex::test {
namespace {

void put16(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put24(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  put16(out, value & 0xffff);
}

}  // namespace

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes serverNameBody(const std::vector<std::string>& names) {
  Bytes list;
  for (const std::string& name : names) {
    list.push_back(0);
    put16(list, name.size());
    list.insert(list.end(), name.begin(), name.end());
  }
  Bytes body;
  put16(body, list.size());
  body.insert(body.end(), list.begin(), list.end());
  return body;
}

Bytes clientHello(const std::vector<HelloExtension>& extensions) {
  Bytes body{0x03, 0x03};
  body.insert(body.end(), 32, 0x5a);  // random
  body.push_back(32);                 // session id
  body.insert(body.end(), 32, 0x11);
  body.insert(body.end(), {0x00, 0x04, 0x13, 0x01, 0x13, 0x02});  // cipher suites
  body.insert(body.end(), {0x01, 0x00});                          // compression
  Bytes list;
  for (const HelloExtension& extension : extensions) {
    put16(list, extension.type);
    put16(list, extension.body.size());
    list.insert(list.end(), extension.body.begin(), extension.body.end());
  }
  put16(body, list.size());
  body.insert(body.end(), list.begin(), list.end());
  Bytes message{0x01};
  put24(message, body.size());
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

Bytes inRecords(const Bytes& handshake, std::size_t fragment) {
  Bytes out;
  for (std::size_t at = 0; at < handshake.size(); at += fragment) {
    const std::size_t length = std::min(fragment, handshake.size() - at);
    out.insert(out.end(), {0x16, 0x03, 0x01});
    put16(out, length);
    out.insert(out.end(), handshake.begin() + static_cast<std::ptrdiff_t>(at),
               handshake.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  return out;
}

Bytes helloFor(const std::string& name, bool ech) {
  std::vector<HelloExtension> extensions{{0x000a, {0x00, 0x02, 0x00, 0x1d}},
                                         {0x0000, serverNameBody({name})}};
  if (ech) extensions.push_back({0xfe0d, Bytes(120, 0x42)});
  return inRecords(clientHello(extensions));
}

std::filesystem::path capturedDirectory() {
  return std::filesystem::path(KOLVEX_SOURCE_DIR) / "tests/fixtures/first-bytes";
}

Bytes readCapture(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace kolvex::test
