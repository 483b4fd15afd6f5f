#include <algorithm>

#include "app/BlockViewModel.hpp"
#include "app/BlockViewModelPrivate.hpp"
#include "client/Duration.hpp"
#include "client/TimeTexts.hpp"

// Whether a block can start, why not, and what the confirmation says before it does.
namespace kolvex::app {
namespace {

std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool BlockViewModel::State::websitesPass() const {
  return !websites.refusal &&
         std::none_of(websites.entries.begin(), websites.entries.end(),
                      [](const WebsiteEntry& entry) { return entry.refusal.has_value(); });
}

bool BlockViewModel::State::planIsComplete() const {
  // The same limits on length, websites and picks as in startReason(), so change the two together.
  // Exactly kLongestBlockSeconds is still allowed.
  return durationSeconds > 0 && durationSeconds <= client::kLongestBlockSeconds && websitesPass() &&
         (!websites.domains.empty() || !picked.empty());
}

FocusCommitment BlockViewModel::State::commitment() const {
  FocusCommitment commitment;
  commitment.id = deps.newId();
  commitment.domains = websites.domains;
  // Walks the catalogue, not the picks: applications come in catalogue order, and a picked ID the
  // catalogue lacks is left out.
  for (const auto& entry : deps.applications) {
    if (picked.contains(entry.id)) commitment.applications.push_back(client::applicationOf(entry));
  }
  // Counted from this call, so it can be later than the end confirmationText() showed.
  commitment.until = deps.now() + durationSeconds;
  return commitment;
}

bool BlockViewModel::canStart() const {
  return state_->page == Page::planning && !startReason();
}

std::optional<std::string> BlockViewModel::startReason() const {
  const State& state = *state_;
  // Nothing here doesn't mean the block may start, which is why canStart() tests the page itself.
  if (state.page != Page::planning) return std::nullopt;
  // What the user can't fix in the window comes first: no plan helps then.
  if (state.deps.runsAsRoot) return "Open Kolvex as yourself, not as root";
  if (state.trouble.trouble == Trouble::unreachable) return "The blocker service isn't running";
  if (state.durationSeconds <= 0 || state.durationSeconds > client::kLongestBlockSeconds) {
    return "Choose a length";
  }
  if (!state.websitesPass()) return "Correct the refused websites";
  if (state.websites.domains.empty() && state.picked.empty()) return "Add a website or an app";
  return std::nullopt;
}

void BlockViewModel::requestStart() {
  if (!canStart()) return;
  state_->page = Page::confirming;
  state_->change(Change::page);
  state_->publish();
}

void BlockViewModel::cancelStart() {
  if (state_->page != Page::confirming) return;
  state_->page = Page::planning;
  state_->change(Change::page);
  state_->publish();
}

std::string BlockViewModel::confirmationText() const {
  const State& state = *state_;
  const double now = state.deps.now();
  const double until = now + state.durationSeconds;
  std::string what;
  if (!state.websites.domains.empty())
    what = counted(state.websites.domains.size(), "website", "websites");
  if (!state.picked.empty()) {
    what += (what.empty() ? "" : " and ") + counted(state.picked.size(), "app", "apps");
  }
  return "Block " + what + " for " + client::lengthText(state.durationSeconds) + ", until " +
         client::localTimeText(until, now) +
         ".\n\nOnce it starts, this block cannot be stopped early, not even by restarting the "
         "computer.";
}

}  // namespace kolvex::app
