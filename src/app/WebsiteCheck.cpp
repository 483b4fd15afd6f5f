#include "app/WebsiteCheck.hpp"

#include "commitment/FocusBlocklist.hpp"

namespace kolvex::app {

WebsiteCheck checkWebsites(std::string_view text) {
  WebsiteCheck check;
  bool everyEntryPasses = true;
  for (const std::string_view entry : FocusBlocklist::entriesOf(text)) {
    WebsiteEntry checked{std::string(entry), std::nullopt};
    // Each entry alone, so that every refused one carries its own message, not only the first.
    if (const auto alone = FocusBlocklist::sendableDomains(entry, true); !alone) {
      checked.refusal = alone.error().message();
      everyEntryPasses = false;
    }
    check.entries.push_back(std::move(checked));
  }
  if (!everyEntryPasses) return check;
  // An empty list is a matter for the applications: the start button says it.
  auto domains = FocusBlocklist::sendableDomains(text, true);
  if (domains)
    check.domains = std::move(*domains);
  else
    check.refusal = domains.error().message();
  return check;
}

}  // namespace kolvex::app
