#include <algorithm>

#include "app/BlockViewModel.hpp"

#include "app/BlockViewModelPrivate.hpp"
#include "common/Joined.hpp"

// Saved blocklists and imported website files.
namespace kolvex::app {
namespace {

std::string quote(const std::string& text) {
  return "\u201C" + text + "\u201D";
}

std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "3 websites, 2 apps": what a load would bring.
std::string summaryOf(const client::SavedBlocklist& list) {
  std::vector<std::string> parts;
  if (!list.websites.empty()) parts.push_back(counted(list.websites.size(), "website", "websites"));
  if (!list.applications.empty()) parts.push_back(counted(list.applications.size(), "app", "apps"));
  if (parts.empty()) return "Empty";
  // Empty lists have returned above, so there are one or two parts here.
  return parts.size() == 1 ? parts[0] : parts[0] + ", " + parts[1];
}

}  // namespace

void BlockViewModel::State::addProblem(std::string problem) {
  problems.push_back(std::move(problem));
  change(Change::blocklists);
}

void BlockViewModel::State::reloadBlocklists() {
  auto listing = deps.store.load();
  lists = std::move(listing.lists);
  // Problems are added to those already there, so the error a failed save or delete has just noted
  // survives the reload. The lists, by contrast, are replaced, which invalidates iterators into
  // them.
  for (auto& problem : listing.problems) problems.push_back(std::move(problem));
  change(Change::blocklists);
}

const client::SavedBlocklist* BlockViewModel::State::savedBlocklist(const std::string& name) const {
  const auto found = std::ranges::find(lists, name, &client::SavedBlocklist::name);
  return found == lists.end() ? nullptr : &*found;
}

void BlockViewModel::saveBlocklist(const std::string& name) {
  State& state = *state_;
  client::SavedBlocklist list{.name = name, .websites = {}, .applications = {}};
  // Entries are saved as typed, refused ones included; they are checked again when the list is
  // loaded.
  for (const auto& entry : state.websites.entries) list.websites.push_back(entry.text);
  for (const auto& entry : pickedApplications()) {
    list.applications.push_back(client::applicationOf(entry));
  }
  if (auto saved = state.deps.store.save(list); !saved) state.addProblem(saved.error().message);
  state.reloadBlocklists();
  state.publish();
}

void BlockViewModel::loadBlocklist(const std::string& name) {
  State& state = *state_;
  const client::SavedBlocklist* found = state.savedBlocklist(name);
  if (found == nullptr) {
    state.addProblem("There is no saved blocklist named " + quote(name) + ".");
    return state.publish();
  }
  state.setWebsites(joined(found->websites, "\n"));
  state.picked.clear();
  for (const auto& application : found->applications) {
    if (state.application(application.bundleIdentifier) == nullptr) {
      state.addProblem(quote(application.name) + " of the blocklist " + quote(name) +
                       " isn't installed, so it was left out.");
    } else if (const auto reason = state.protectedReasons.find(application.bundleIdentifier);
               reason != state.protectedReasons.end()) {
      state.addProblem(reason->second);
    } else {
      state.picked.insert(application.bundleIdentifier);
    }
  }
  state.change(Change::applications);
  state.publish();
}

void BlockViewModel::renameBlocklist(const std::string& from, const std::string& to) {
  State& state = *state_;
  if (auto renamed = state.deps.store.rename(from, to); !renamed) {
    state.addProblem(renamed.error().message);
  }
  state.reloadBlocklists();
  state.publish();
}

void BlockViewModel::deleteBlocklist(const std::string& name) {
  State& state = *state_;
  const client::SavedBlocklist* found = state.savedBlocklist(name);
  if (auto removed = state.deps.store.remove(name); !removed) {
    state.addProblem(removed.error().message);
  } else if (found != nullptr) {
    state.deleted = *found;
  }
  state.reloadBlocklists();
  state.publish();
}

void BlockViewModel::undoDeleteBlocklist() {
  State& state = *state_;
  if (!state.deleted) return;
  client::SavedBlocklist list = std::move(*state.deleted);
  // Given up before the outcome is known, so each delete can be undone at most once.
  state.deleted.reset();
  // A list saved under the name since then is newer than the deleted one: it stays.
  if (hasBlocklist(list.name)) {
    state.addProblem("A blocklist named " + quote(list.name) +
                     " was saved since, so the deleted one was not brought back.");
  } else if (auto saved = state.deps.store.save(list); !saved) {
    state.addProblem(saved.error().message);
  }
  state.reloadBlocklists();
  state.publish();
}

void BlockViewModel::importWebsites(const std::filesystem::path& textFile) {
  State& state = *state_;
  auto text = client::readWebsitesFile(textFile);
  // A file that can't be read leaves the websites untouched.
  if (!text) {
    state.addProblem(text.error().message);
    return state.publish();
  }
  std::string combined = state.websitesText;
  // Without this newline, the last typed website and the first imported one would run together
  // into one entry.
  if (!combined.empty() && combined.back() != '\n') combined += '\n';
  // The combined text is checked as a whole, so typed and imported entries pass through the same
  // checks.
  state.setWebsites(combined + *text);
  state.publish();
}

std::vector<std::string> BlockViewModel::blocklistNames() const {
  std::vector<std::string> names;
  for (const auto& list : state_->lists) names.push_back(list.name);
  return names;
}

std::vector<BlocklistRow> BlockViewModel::blocklists() const {
  std::vector<BlocklistRow> rows;
  for (const auto& list : state_->lists) rows.push_back({list.name, summaryOf(list)});
  return rows;
}

bool BlockViewModel::hasBlocklist(const std::string& name) const {
  return state_->savedBlocklist(name) != nullptr;
}

std::optional<std::string> BlockViewModel::deletedBlocklist() const {
  if (!state_->deleted) return std::nullopt;
  return state_->deleted->name;
}

std::vector<std::string> BlockViewModel::blocklistProblems() const {
  return state_->problems;
}

void BlockViewModel::dismissBlocklistProblems() {
  // With nothing to dismiss, the window isn't told to redraw.
  if (state_->problems.empty()) return;
  state_->problems.clear();
  state_->change(Change::blocklists);
  state_->publish();
}

}  // namespace kolvex::app
