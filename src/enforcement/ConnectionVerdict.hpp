#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "enforcement/BlockedNames.hpp"

namespace kolvex {

// What a connection's first client bytes say, and what to do with it.
enum class ConnectionVerdict { wait, accept, refuse };

// The most client bytes a connection is judged on; at this many the judgement is final.
constexpr std::size_t maxFirstBytes = 16 * 1024;

// firstBytes: the client's payload so far, from the connection's first byte (held, not yet sent),
// in sequence order. toBlockedAddress: the destination is one of the block's addresses (then only
// ports 80/443 reach here). complete: no more bytes will come before a verdict is due (size bound
// reached or the short wait is over); with complete == true the result is never `wait`.
//
// - A name that is blocked, or a subdomain of one, is refused, as soon as it shows.
// - Another readable name is accepted; to a blocked address only once its form is whole and not
//   when a TLS hello hides its real name (Encrypted Client Hello).
// - Bytes that name nothing are refused to a blocked address and accepted elsewhere.
// - A form still unfinished at `complete` that has shown no name is refused wherever it goes:
//   a client that holds its name back past the wait, or behind padding, must not pass unread.
// - Bytes that can no longer become a readable form are decided at once (no `wait`).
// Without blocked names, a connection to another address is accepted at once. Pure and safe
// from any thread; it reads at most maxFirstBytes of firstBytes and keeps nothing.
ConnectionVerdict judgeConnection(const BlockedNames& names,
                                  std::span<const std::uint8_t> firstBytes, bool toBlockedAddress,
                                  bool complete);

// True when judgeConnection says `wait` because the client now waits for the server's answer
// before it sends the name: a SOCKS5 greeting (and its user/password sub-negotiation), which
// names nothing. Holding those bytes would stall the connection until the short wait is over,
// and it would then be refused. So the queue lets these packets through to the server (they
// carry no name), keeps the connection unmarked, and judges it again on each later client
// packet, with the bytes so far and the new ones concatenated, up to maxFirstBytes; the short
// wait should leave room for the proxy's answer (count it from the latest client packet).
bool clientAwaitsServer(std::span<const std::uint8_t> firstBytes);

}  // namespace kolvex
