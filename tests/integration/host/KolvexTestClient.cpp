// A raw protocol client for integration tests:
//
//   kolvex-test-client SOCKET STEP...
//
// Steps are sent in order on one connection, without waiting: "version", "status",
// "start=@FILE" (the payload read from FILE), "start=#N" (N bytes of filler), "extend=@FILE",
// "raw=HEX" (bytes
// as given). Every reply is printed as it arrives, one line each: "ID version V" or
// "ID data=DATA|- message=TEXT|-", and "closed" when the service closes the connection before
// all replies came ("busy" when it closes it with the busy notice). Exit status 0 after all
// replies. A final "leave" exits as soon as the
// version requests before it are answered, leaving the other requests behind: a version reply
// proves that the service admitted the client and read everything sent before it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/WireFormat.hpp"

namespace {

using namespace kolvex;

int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::cout << "unreachable " << std::strerror(errno) << std::endl;
    std::exit(3);
  }
  return fd;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The frame for one step; records which selector the request id stands for.
std::string frameFor(const std::string& step, std::uint32_t id,
                     std::map<std::uint32_t, wire::Selector>& expected) {
  if (step.starts_with("raw=")) return fromHex(step.substr(4));
  wire::Selector selector = wire::Selector::blockerVersion;
  std::string payload;
  if (step == "status")
    selector = wire::Selector::blockStatus;
  else if (step.starts_with("start=@"))
    selector = wire::Selector::startBlock, payload = fileBytes(step.substr(7));
  else if (step.starts_with("start=#"))
    selector = wire::Selector::startBlock, payload.assign(std::stoul(step.substr(7)), 'x');
  else if (step.starts_with("extend=@"))
    selector = wire::Selector::extendBlock, payload = fileBytes(step.substr(8));
  expected[id] = selector;
  return wire::encodeRequest(id, selector, payload);
}

bool sendAll(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const auto count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

bool readExactly(int fd, std::string& out, std::size_t size) {
  out.assign(size, '\0');
  for (std::size_t got = 0; got < size;) {
    const auto count = ::recv(fd, out.data() + got, size - got, 0);
    if (count <= 0) return false;
    got += static_cast<std::size_t>(count);
  }
  return true;
}

void printReply(const wire::ReplyFrame& frame, wire::Selector selector) {
  if (selector == wire::Selector::blockerVersion) {
    const auto version = wire::decodeVersionReply(frame.body);
    std::cout << frame.id << " version " << (version ? std::to_string(*version) : "malformed");
  } else {
    const auto reply = wire::decodePairReply(frame.body);
    if (!reply)
      std::cout << frame.id << " malformed";
    else
      std::cout << frame.id << " data=" << reply->data.value_or("-")
                << " message=" << reply->message.value_or("-");
  }
  std::cout << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: kolvex-test-client SOCKET STEP...\n";
    return 2;
  }
  const int fd = connectTo(argv[1]);
  std::map<std::uint32_t, wire::Selector> expected;
  bool leave = false;
  std::uint32_t id = 1;
  for (int i = 2; i < argc; ++i, ++id) {
    const std::string step = argv[i];
    if (step == "leave") {
      leave = true;
      break;
    }
    if (!sendAll(fd, frameFor(step, id, expected))) break;
  }
  const auto waitingForVersion = [&] {
    for (const auto& [id, selector] : expected) {
      if (selector == wire::Selector::blockerVersion) return true;
    }
    return false;
  };
  while (leave ? waitingForVersion() : !expected.empty()) {
    std::string length;
    std::string rest;
    if (!readExactly(fd, length, 4) || !readExactly(fd, rest, wire::frameLength(length))) {
      std::cout << "closed" << std::endl;
      return 1;
    }
    const auto frame = wire::splitReplyFrame(rest);
    if (frame && wire::isBusyNotice(*frame)) {
      std::cout << "busy" << std::endl;
      return 1;
    }
    if (!frame || !expected.contains(frame->id)) {
      std::cout << "unexpected reply" << std::endl;
      return 1;
    }
    printReply(*frame, expected[frame->id]);
    expected.erase(frame->id);
  }
  return 0;
}
