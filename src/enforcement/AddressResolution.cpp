#include "enforcement/AddressResolution.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace kolvex {
namespace {

// Lookups in flight at once. Enough that a block of a hundred websites against a slow resolver
// takes a few round trips instead of two hundred, few enough to stay polite to that resolver.
constexpr std::size_t kConcurrentLookups = 32;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isBlockableIpv6(std::string_view text) {
  if (text.find('%') != std::string_view::npos) return false;
  if (text == "::" || text == "::1") return false;
  for (std::string_view prefix : {"fc", "fd", "fe80:", "ff", "::ffff:"}) {
    if (startsWith(text, prefix)) return false;
  }
  return true;
}

// A whole piece read as a signed decimal integer ("+" or "-" allowed); nothing when it does not
// read as one, including when it overflows.
std::optional<std::int64_t> decimalInteger(std::string_view piece) {
  if (startsWith(piece, "+")) {
    piece.remove_prefix(1);
    if (startsWith(piece, "-")) return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = piece.data() + piece.size();
  auto [stop, error] = std::from_chars(piece.data(), end, value);
  if (piece.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::vector<std::int64_t> ipv4Numbers(std::string_view text) {
  std::vector<std::int64_t> numbers;
  while (!text.empty()) {
    const auto dot = text.find('.');
    const auto piece = text.substr(0, dot);
    if (auto number = decimalInteger(piece)) numbers.push_back(*number);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return numbers;
}

bool isBlockableIpv4(std::string_view text) {
  const auto numbers = ipv4Numbers(text);
  if (numbers.size() != 4) return false;
  for (auto number : numbers) {
    if (number < 0 || number > 255) return false;
  }
  const auto a = numbers[0];
  const auto b = numbers[1];
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 168) return false;
  return true;
}

std::vector<std::string> hostNames(const std::vector<std::string>& domains) {
  std::vector<std::string> names;
  names.reserve(domains.size() * 2);
  for (const auto& domain : domains) {
    names.push_back(domain);
    names.push_back("www." + domain);
  }
  return names;
}

// Looks every name up, a bounded number at a time. Each answer lands in the slot of its name,
// so the outcome does not depend on which lookup finishes first.
std::vector<std::vector<std::string>> lookUpAll(const platform::Resolver& resolver,
                                                const std::vector<std::string>& names) {
  std::vector<std::vector<std::string>> answers(names.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (auto index = next++; index < names.size(); index = next++) {
      answers[index] = resolver.numericAddresses(names[index]);
    }
  };
  std::vector<std::thread> workers;
  const auto wanted = std::min(kConcurrentLookups, names.size()) - 1;
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // out of threads: the ones running, and this one, take the rest
    }
  }
  work();
  for (auto& worker : workers) worker.join();
  return answers;
}

}  // namespace

bool isBlockableAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return isBlockableIpv6(text);
  return isBlockableIpv4(text);
}

std::vector<std::string> resolveAddresses(const platform::Resolver& resolver,
                                          const std::vector<std::string>& domains) {
  if (domains.empty()) return {};
  // std::set orders std::string by unsigned byte value, which is the required order.
  std::set<std::string> addresses;
  for (const auto& answer : lookUpAll(resolver, hostNames(domains))) {
    for (const auto& address : answer) {
      if (isBlockableAddress(address)) addresses.insert(address);
    }
  }
  return {addresses.begin(), addresses.end()};
}

}  // namespace kolvex
