#include "enforcement/TlsServerName.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace kolvex {
namespace {

constexpr std::uint8_t kHandshakeRecord = 0x16;
constexpr std::uint8_t kClientHello = 0x01;
constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kHandshakeHeader = 4;
// The largest plaintext record fragment; a peer that sends more is refused by every stack.
constexpr std::size_t kMaxFragment = 16384;
constexpr std::uint16_t kServerNameExtension = 0x0000;
constexpr std::uint16_t kEncryptedHelloExtension = 0xfe0d;
constexpr std::uint8_t kHostNameType = 0;

enum class Step { ok, more, broken };

std::size_t be16(const std::uint8_t* at) {
  return std::size_t{at[0]} << 8 | at[1];
}
std::size_t be24(const std::uint8_t* at) {
  return std::size_t{at[0]} << 16 | be16(at + 1);
}

// Reads the hello body front to back. `have` is what arrived of a body that the handshake
// header declares `declared` bytes long: running out of `have` inside the declared length
// means "more", crossing a declared length means "broken".
class HelloBody {
 public:
  HelloBody(std::span<const std::uint8_t> have, std::size_t declared)
      : have_(have), declared_(declared) {}

  NameReading read() {
    NameReading reading;
    const Step step = walk(reading);
    if (step == Step::broken) return NameReading::broken(std::move(reading.names));
    reading.ended = step == Step::ok;
    return reading;
  }

 private:
  // Whether n bytes at at_ lie inside `limit` and inside what arrived.
  Step fits(std::size_t n, std::size_t limit) const {
    if (n > limit - at_) return Step::broken;
    if (n > have_.size() - at_) return Step::more;
    return Step::ok;
  }

  // A vector with a one- or two-byte length, skipped; its length checked against [low, high].
  Step skipVector(std::size_t lengthBytes, std::size_t low, std::size_t high) {
    if (const Step step = fits(lengthBytes, declared_); step != Step::ok) return step;
    const std::size_t length = lengthBytes == 1 ? have_[at_] : be16(&have_[at_]);
    if (length < low || length > high) return Step::broken;
    at_ += lengthBytes;
    if (const Step step = fits(length, declared_); step != Step::ok) return step;
    at_ += length;
    return Step::ok;
  }

  Step walk(NameReading& reading) {
    // Legacy version and random.
    if (const Step step = fits(2 + 32, declared_); step != Step::ok) return step;
    at_ += 2 + 32;
    if (const Step step = skipVector(1, 0, 32); step != Step::ok) return step;      // session id
    if (const Step step = skipVector(2, 2, 0xfffe); step != Step::ok) return step;  // suites
    if (const Step step = skipVector(1, 1, 0xff); step != Step::ok) return step;    // compression
    if (at_ == declared_) return Step::ok;  // a hello without extensions names nothing
    if (const Step step = fits(2, declared_); step != Step::ok) return step;
    // The extensions fill the rest of the hello exactly.
    if (be16(&have_[at_]) != declared_ - at_ - 2) return Step::broken;
    at_ += 2;
    while (at_ < declared_) {
      if (const Step step = fits(4, declared_); step != Step::ok) return step;
      const std::size_t type = be16(&have_[at_]);
      const std::size_t length = be16(&have_[at_ + 2]);
      at_ += 4;
      if (type == kEncryptedHelloExtension) reading.hidesName = true;
      if (const Step step = fits(length, declared_); step != Step::ok) return step;
      if (type == kServerNameExtension &&
          !readServerNames(have_.subspan(at_, length), reading.names)) {
        return Step::broken;
      }
      at_ += length;
    }
    return Step::ok;
  }

  // The host names of a whole server_name extension body.
  static bool readServerNames(std::span<const std::uint8_t> body, std::vector<std::string>& names) {
    if (body.size() < 2 || be16(body.data()) != body.size() - 2) return false;
    for (std::size_t at = 2; at < body.size();) {
      if (body.size() - at < 3) return false;
      const std::uint8_t type = body[at];
      const std::size_t length = be16(&body[at + 1]);
      at += 3;
      if (length == 0 || length > body.size() - at) return false;
      if (type == kHostNameType) names.emplace_back(body.begin() + at, body.begin() + at + length);
      at += length;
    }
    return true;
  }

  std::span<const std::uint8_t> have_;
  std::size_t declared_;
  std::size_t at_ = 0;
};

// Whether the first bytes of a record header that arrived can start a handshake record.
bool recordHeaderPlausible(std::span<const std::uint8_t> header) {
  if (!header.empty() && header[0] != kHandshakeRecord) return false;
  if (header.size() > 1 && header[1] != 3) return false;
  return true;
}

}  // namespace

NameReading readTlsServerName(std::span<const std::uint8_t> bytes) {
  // The handshake bytes of the records, joined: never more than the bytes handed in.
  std::vector<std::uint8_t> handshake;
  handshake.reserve(bytes.size());
  std::size_t at = 0;
  // A record that no stack would take ends the hello where it stands: what came before it is
  // read as if the bytes ended there, and an unfinished hello is then a broken one.
  bool recordsBroken = false;
  while (true) {
    if (handshake.size() >= kHandshakeHeader &&
        handshake.size() - kHandshakeHeader >= be24(&handshake[1])) {
      break;
    }
    if (bytes.size() - at < kRecordHeader) {
      recordsBroken = !recordHeaderPlausible(bytes.subspan(at));
      break;
    }
    const std::span<const std::uint8_t> header = bytes.subspan(at, kRecordHeader);
    const std::size_t length = be16(&header[3]);
    if (!recordHeaderPlausible(header) || length == 0 || length > kMaxFragment) {
      recordsBroken = true;
      break;
    }
    at += kRecordHeader;
    const std::size_t taken = std::min(length, bytes.size() - at);
    handshake.insert(handshake.end(), bytes.begin() + at, bytes.begin() + at + taken);
    at += taken;
    if (taken < length) break;
  }
  if (!handshake.empty() && handshake[0] != kClientHello) return NameReading::nameless();
  if (handshake.size() < kHandshakeHeader)
    return recordsBroken ? NameReading::nameless() : NameReading::partial();
  const std::size_t declared = be24(&handshake[1]);
  const std::span<const std::uint8_t> body = std::span(handshake).subspan(kHandshakeHeader);
  NameReading reading = HelloBody(body.first(std::min(body.size(), declared)), declared).read();
  if (recordsBroken && !reading.ended) return NameReading::broken(std::move(reading.names));
  return reading;
}

}  // namespace kolvex
