#include "enforcement/WireHostName.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "enforcement/BlockedNames.hpp"

namespace kolvex {
namespace {

TEST(WireHostName, GivesTheNormalForm) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"example.com", "example.com"},
      {"WWW.Example.COM", "www.example.com"},
      {"example.com.", "example.com"},
      {"example.com..", "example.com"},
      {"example.com:443", "example.com"},
      {"example.com.:8080", "example.com"},
      {"b\xc3\xbc"
       "cher.de",
       "xn--bcher-kva.de"},
      {"B\xc3\x9c"
       "CHER.de.",
       "xn--bcher-kva.de"},
      // Full-width letters and an ideographic full stop.
      {"\xef\xbd\x85\xef\xbd\x98.com\xe3\x80\x82", "ex.com"},
      // Refused by the conversion (a bad A-label), kept lower-cased so a suffix still shows.
      {"XN--ZZ.Example.com", "xn--zz.example.com"},
      {"", std::nullopt},
      {".", std::nullopt},
      {":443", std::nullopt},
      {"192.0.2.1", std::nullopt},
      {"192.0.2.1:80", std::nullopt},
      {"0x7f.1", std::nullopt},
      {"2130706433", std::nullopt},
      {"[2001:db8::1]:443", std::nullopt},
      {"[2001:db8::1]", std::nullopt},
      {"2001:db8::1", std::nullopt},
      {"host.123x", "host.123x"},
      {"Blocked%2Etest", "blocked.test"},
      {"b%C3%BCcher.de", "xn--bcher-kva.de"},
      {"a%2", "a%2"},
      {"a%zz.test", "a%zz.test"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(wireHostName(raw), expected) << raw;
}

TEST(BlockedNames, MatchesTheSiteAndItsSubdomains) {
  const BlockedNames names({"example.com", "xn--bcher-kva.de"});
  EXPECT_FALSE(names.empty());
  for (const char* name :
       {"example.com", "www.example.com", "a.b.EXAMPLE.com.", "m.example.com:443",
        "b\xc3\xbc"
        "cher.de",
        "shop.xn--bcher-kva.de"}) {
    EXPECT_TRUE(names.blocks(name)) << name;
  }
  for (const char* name : {"notexample.com", "example.com.evil.test", "com", "example.org",
                           "xample.com", "", "[::1]", "93.184.215.14", "example.co"}) {
    EXPECT_FALSE(names.blocks(name)) << name;
  }
}

TEST(BlockedNames, EmptyBlocksNothing) {
  const BlockedNames names({});
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(names.blocks("example.com"));
}

}  // namespace
}  // namespace kolvex
