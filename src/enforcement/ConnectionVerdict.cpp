#include "enforcement/ConnectionVerdict.hpp"

#include <optional>
#include <string>

#include "enforcement/HttpRequestName.hpp"
#include "enforcement/NameReading.hpp"
#include "enforcement/Socks4Name.hpp"
#include "enforcement/Socks5Name.hpp"
#include "enforcement/TlsServerName.hpp"
#include "enforcement/WireHostName.hpp"

namespace kolvex {
namespace {

constexpr std::uint8_t kTlsHandshake = 0x16;
constexpr std::uint8_t kSocks4 = 4;
constexpr std::uint8_t kSocks5 = 5;

// The forms start with different bytes, so the first byte picks the one reader that applies.
NameReading readFirstBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return NameReading::partial();
  switch (bytes[0]) {
    case kTlsHandshake:
      return readTlsServerName(bytes);
    case kSocks4:
      return readSocks4Name(bytes);
    case kSocks5:
      return readSocks5Name(bytes);
    default:
      return readHttpRequestName(bytes);
  }
}

}  // namespace

ConnectionVerdict judgeConnection(const BlockedNames& names,
                                  std::span<const std::uint8_t> firstBytes, bool toBlockedAddress,
                                  bool complete) {
  // Nothing this connection could say would refuse it.
  if (names.empty() && !toBlockedAddress) return ConnectionVerdict::accept;
  if (firstBytes.size() >= maxFirstBytes) {
    firstBytes = firstBytes.first(maxFirstBytes);
    complete = true;
  }
  const NameReading reading = readFirstBytes(firstBytes);
  bool named = false;
  for (const std::string& raw : reading.names) {
    const std::optional<std::string> name = wireHostName(raw);
    if (!name) continue;
    if (names.blocksNormal(*name)) return ConnectionVerdict::refuse;
    named = !reading.malformed;
  }
  if (!reading.ended && !complete) return ConnectionVerdict::wait;
  // A form still unfinished when the wait is over or the bound is reached, without a name so
  // far, is refused wherever it goes: a client that held its name back past the wait, or behind
  // padding, would otherwise pass unread.
  if (!named)
    return toBlockedAddress || !reading.ended ? ConnectionVerdict::refuse
                                              : ConnectionVerdict::accept;
  if (!toBlockedAddress) return ConnectionVerdict::accept;
  // To a blocked address only a name that was read whole, and is the real one, lets it through.
  return reading.ended && !reading.hidesName ? ConnectionVerdict::accept
                                             : ConnectionVerdict::refuse;
}

bool clientAwaitsServer(std::span<const std::uint8_t> firstBytes) {
  if (firstBytes.size() >= maxFirstBytes) return false;
  return readFirstBytes(firstBytes).awaitsServer;
}

}  // namespace kolvex
