#include <algorithm>

#include "app/BlockViewModel.hpp"

#include "app/BlockViewModelPrivate.hpp"
#include "client/Duration.hpp"

// What the user chooses before a start: the length, the websites, the applications.
namespace kolvex::app {
namespace {

std::string quote(const std::string& text) {
  return "\u201C" + text + "\u201D";
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has no first character to keep, and substr would throw if it started at npos.
  if (first == std::string::npos) return {};
  // For " ab " the first index is 1 and the last is 2, so 2 - 1 + 1 = 2 characters are kept.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

const std::vector<DurationPreset>& BlockViewModel::presets() {
  static const std::vector<DurationPreset> all{
      {"25 min", 25 * 60.0}, {"1 h", 3600.0}, {"2 h", 7200.0}, {"4 h", 14400.0}};
  return all;
}

void BlockViewModel::choosePreset(std::size_t index) {
  if (index >= presets().size()) return;
  State& state = *state_;
  state.preset = index;
  // Kept apart from preset, which a custom length clears, so that emptying the custom text can
  // bring this one back.
  state.lastPreset = index;
  state.durationSeconds = presets()[index].seconds;
  state.durationRefusal.reset();
  state.change(Change::duration);
  state.publish();
}

void BlockViewModel::setCustomDuration(const std::string& text) {
  State& state = *state_;
  const std::string typed = trimmed(text);
  // An empty custom length is no choice at all: the preset chosen last stands again.
  if (typed.empty()) return choosePreset(state.lastPreset);
  state.preset.reset();
  state.durationSeconds = 0;
  state.durationRefusal.reset();
  const auto seconds = client::parseDuration(typed);
  if (!seconds) {
    state.durationRefusal =
        quote(typed) + " is not a length of time. Write it like 90 min, 2 hours or 1:30.";
  } else if (*seconds == 0) {
    state.durationRefusal =
        quote(typed) + " is too short. Write a length above zero, like 90 min, 2 hours or 1:30.";
  } else if (*seconds > client::kLongestBlockSeconds) {
    state.durationRefusal = "A block lasts at most 10 hours. Choose a shorter time.";
  } else {
    state.durationSeconds = *seconds;
  }
  state.change(Change::duration);
  state.publish();
}

void BlockViewModel::State::setWebsites(std::string text) {
  websitesText = std::move(text);
  // The text and its check results are replaced together. Publishing is left to the caller, so
  // that a load can change the picks too and still send one notice.
  websites = checkWebsites(websitesText);
  change(Change::websites);
}

void BlockViewModel::setWebsitesText(const std::string& text) {
  state_->setWebsites(text);
  state_->publish();
}

void BlockViewModel::setApplicationFilter(const std::string& text) {
  state_->applicationFilter = text;
  state_->change(Change::applications);
  state_->publish();
}

void BlockViewModel::setApplicationPicked(const std::string& id, bool picked) {
  State& state = *state_;
  if (state.application(id) == nullptr || state.protectedReasons.contains(id)) return;
  // Both calls report whether the set really changed, so picking an app twice flags nothing the
  // second time.
  if (picked ? state.picked.insert(id).second : state.picked.erase(id) > 0) {
    state.change(Change::applications);
  }
  state.publish();
}

std::optional<std::size_t> BlockViewModel::chosenPreset() const {
  return state_->preset;
}
std::optional<std::string> BlockViewModel::durationRefusal() const {
  return state_->durationRefusal;
}
double BlockViewModel::durationSeconds() const {
  return state_->durationSeconds;
}
std::string BlockViewModel::websitesText() const {
  return state_->websitesText;
}
std::vector<WebsiteEntry> BlockViewModel::websites() const {
  return state_->websites.entries;
}
std::optional<std::string> BlockViewModel::websitesRefusal() const {
  return state_->websites.refusal;
}

std::vector<ApplicationChoice> BlockViewModel::visibleApplications() const {
  const State& state = *state_;
  const auto filter = trimmed(state.applicationFilter);
  std::vector<ApplicationChoice> choices;
  // The filter is one piece of text, spaces and all, as the user reads it in the box.
  for (auto& entry : client::matchingApplications(
           state.deps.applications,
           filter.empty() ? std::vector<std::string>{} : std::vector{filter})) {
    ApplicationChoice choice{
        .entry = entry, .picked = state.picked.contains(entry.id), .protectedReason = std::nullopt};
    if (const auto reason = state.protectedReasons.find(entry.id);
        reason != state.protectedReasons.end()) {
      choice.protectedReason = reason->second;
    }
    choices.push_back(std::move(choice));
  }
  return choices;
}

std::vector<client::CatalogueEntry> BlockViewModel::pickedApplications() const {
  std::vector<client::CatalogueEntry> picked;
  // Walks the catalogue and not the set, so the result follows the catalogue's order, whatever
  // order the apps were picked in.
  for (const auto& entry : state_->deps.applications) {
    if (state_->picked.contains(entry.id)) picked.push_back(entry);
  }
  return picked;
}

}  // namespace kolvex::app
