#include "lifecycle/AddressDrift.hpp"

#include <algorithm>

#include "enforcement/AddressResolution.hpp"

namespace kolvex {

std::vector<std::string> driftHosts(const std::vector<std::string>& domains) {
  std::vector<std::string> hosts;
  for (const auto& domain : domains) {
    hosts.push_back(domain);
    hosts.push_back("www." + domain);
  }
  return hosts;
}

std::vector<WebsiteAnswers> answersPerWebsite(
    const std::vector<std::string>& domains,
    const std::vector<std::vector<std::string>>& hostAnswers) {
  std::vector<WebsiteAnswers> answers;
  for (std::size_t i = 0; i < domains.size(); ++i) {
    WebsiteAnswers website{domains[i], {}};
    for (std::size_t host = 2 * i; host < 2 * i + 2 && host < hostAnswers.size(); ++host) {
      website.addresses.insert(website.addresses.end(), hostAnswers[host].begin(),
                               hostAnswers[host].end());
    }
    answers.push_back(std::move(website));
  }
  return answers;
}

namespace {

// Each answer once, in ascending byte order, so that what a cap keeps out does not depend on
// the order the name servers answered in.
std::vector<std::string> sortedUnique(std::vector<std::string> addresses) {
  std::ranges::sort(addresses);
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

// Adds `website`'s new answers to `known` while the caps allow; false once the cap of the whole
// list has held one back, since then no other website can add anything either.
bool mergeWebsite(const WebsiteAnswers& website, std::set<std::string>& known, DriftMerge& merge,
                  DriftLedger& ledger, const DriftCaps& caps) {
  std::size_t added = ledger.addedPerWebsite.contains(website.website)
                          ? ledger.addedPerWebsite.at(website.website)
                          : 0;
  bool goOn = true;
  for (const auto& address : sortedUnique(website.addresses)) {
    if (!isBlockableAddress(address) || known.contains(address)) continue;
    if (added >= caps.perWebsite) {
      if (ledger.cappedWebsites.insert(website.website).second)
        merge.newlyCappedWebsites.push_back(website.website);
      break;
    }
    if (known.size() >= caps.inAll) {
      merge.newlyCappedInAll = !ledger.cappedInAll;
      ledger.cappedInAll = true;
      goOn = false;
      break;
    }
    known.insert(address);
    merge.added.push_back(address);
    ++added;
  }
  if (added > 0) ledger.addedPerWebsite[website.website] = added;
  return goOn;
}

}  // namespace

DriftMerge mergeDriftedAddresses(const std::vector<std::string>& blocked,
                                 const std::vector<WebsiteAnswers>& answers, DriftLedger& ledger,
                                 const DriftCaps& caps) {
  std::set<std::string> known(blocked.begin(), blocked.end());
  DriftMerge merge;
  for (const auto& website : answers) {
    if (!mergeWebsite(website, known, merge, ledger, caps)) break;
  }
  merge.addresses.assign(known.begin(), known.end());
  std::ranges::sort(merge.added);
  return merge;
}

}  // namespace kolvex
