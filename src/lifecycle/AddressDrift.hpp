#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kolvex {

// How far a block's address list may grow while it runs: a website whose answers keep
// changing cannot take the whole list, and the list stays small enough for the filter.
struct DriftCaps {
  std::size_t perWebsite = 64;  // new addresses, the website and its "www." form together
  std::size_t inAll = 2000;     // the block's whole list, the addresses of its start included
};

// The names asked for the block's websites: each website, then its "www." form.
std::vector<std::string> driftHosts(const std::vector<std::string>& domains);

// What the name servers gave for one website and its "www." form.
struct WebsiteAnswers {
  std::string website;
  std::vector<std::string> addresses;

  bool operator==(const WebsiteAnswers&) const = default;
};

// The answers per host of `driftHosts(domains)`, put together per website.
std::vector<WebsiteAnswers> answersPerWebsite(
    const std::vector<std::string>& domains,
    const std::vector<std::vector<std::string>>& hostAnswers);

// What drift has added to one block so far, and which caps it has met.
struct DriftLedger {
  std::map<std::string, std::size_t> addedPerWebsite;
  std::set<std::string> cappedWebsites;
  bool cappedInAll = false;

  bool operator==(const DriftLedger&) const = default;
};

struct DriftMerge {
  std::vector<std::string> addresses;  // the block's list afterwards, in ascending byte order
  std::vector<std::string> added;      // what is new in it, in ascending byte order
  // Caps that held an address back for the first time in this block.
  std::vector<std::string> newlyCappedWebsites;
  bool newlyCappedInAll = false;

  bool operator==(const DriftMerge&) const = default;
};

// Adds the blockable answers that the block does not block yet, website by website in the
// order given and each website's answers in ascending order, as long as the caps allow; an
// address already blocked is never counted again. Nothing is ever removed. `ledger` is the
// block's and is brought up to date.
DriftMerge mergeDriftedAddresses(const std::vector<std::string>& blocked,
                                 const std::vector<WebsiteAnswers>& answers, DriftLedger& ledger,
                                 const DriftCaps& caps = {});

}  // namespace kolvex
