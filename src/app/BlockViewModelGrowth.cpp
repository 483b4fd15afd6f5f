#include <algorithm>

#include "app/BlockViewModel.hpp"
#include "app/BlockViewModelPrivate.hpp"
#include "client/DisplayDomain.hpp"
#include "client/Duration.hpp"
#include "client/TimeTexts.hpp"
#include "commitment/FocusBlocklist.hpp"
#include "common/Joined.hpp"

// The running page's panels that grow the block: what it will become, and the extend request.
namespace kolvex::app {
namespace {

constexpr const char* kGrowthNotAnswered =
    "The blocker service did not answer in time. The block may still have grown: Kolvex asks "
    "the service again.";

bool holds(const FocusCommitment& block, const std::string& bundleIdentifier) {
  return std::any_of(block.applications.begin(), block.applications.end(),
                     [&](const FocusApplication& application) {
                       return application.bundleIdentifier == bundleIdentifier;
                     });
}

}  // namespace

Result<FocusCommitment> BlockViewModel::State::grownBlock() const {
  FocusCommitment grown = *block;
  if (*growth == Growth::time) {
    if (addedSeconds <= 0) return fail(client::clientError("Choose how much time to add."));
    grown.until += addedSeconds;
    if (grown.until - deps.now() > client::kLongestBlockSeconds)
      return fail(client::clientError("A block can end at most 10 hours from now."));
    return grown;
  }
  for (const auto& entry : deps.applications) {
    if (addedPicked.contains(entry.id) && !holds(grown, entry.id))
      grown.applications.push_back(client::applicationOf(entry));
  }
  std::string text = addedWebsitesText;
  for (const auto& domain : block->domains) text += "\n" + domain;
  // The client sends what the service takes: the whole list, normalised once more.
  auto domains = FocusBlocklist::sendableDomains(text, !grown.applications.empty());
  if (!domains) return fail(domains.error().toError());
  grown.domains = std::move(*domains);
  if (grown == *block) return fail(client::clientError("Add a website or an app."));
  return grown;
}

void BlockViewModel::State::closeGrowth() {
  if (!growth) return;
  growth.reset();
  addedTimeText.clear();
  addedSeconds = 0;
  addedWebsitesText.clear();
  addedPicked.clear();
  growthRefusal.reset();
  change(Change::growth);
}

void BlockViewModel::State::onGrowth(std::uint64_t number, Result<wire::PairReply> reply) {
  applied = std::max(applied, number);
  growthOut = false;
  change(Change::growth);
  if (!reply && client::failureOf(reply.error()) == client::ClientFailure::timedOut) {
    // The service may have grown the block all the same; its status tells.
    setTrouble({Trouble::noAnswer, kGrowthNotAnswered});
    closeGrowth();
    return askStatus();
  }
  if (!reply) return setTrouble(troubleOf(reply.error()));
  setTrouble({});
  if (auto commitment = client::replyCommitment(reply->data)) {
    closeGrowth();
    return showRunning(std::move(*commitment), reply->message);
  }
  growthRefusal = reply->message.value_or("The blocker service gave an empty answer.");
}

void BlockViewModel::beginAddTime() {
  State& state = *state_;
  if (state.page != Page::running || !state.block || state.growthOut) return;
  state.closeGrowth();
  state.growth = Growth::time;
  state.change(Change::growth);
  state.publish();
}

void BlockViewModel::beginAddItems() {
  State& state = *state_;
  if (state.page != Page::running || !state.block || state.growthOut) return;
  state.closeGrowth();
  state.growth = Growth::items;
  state.change(Change::growth);
  state.publish();
}

void BlockViewModel::setAddedTime(const std::string& text) {
  State& state = *state_;
  if (state.growth != Growth::time || state.growthOut) return;
  state.addedTimeText = text;
  state.addedSeconds = client::parseDuration(text).value_or(0);
  state.growthRefusal.reset();
  state.change(Change::growth);
  state.publish();
}

void BlockViewModel::setAddedWebsitesText(const std::string& text) {
  State& state = *state_;
  if (state.growth != Growth::items || state.growthOut) return;
  state.addedWebsitesText = text;
  state.growthRefusal.reset();
  state.change(Change::growth);
  state.publish();
}

void BlockViewModel::setAddedApplicationPicked(const std::string& id, bool picked) {
  State& state = *state_;
  if (state.growth != Growth::items || state.growthOut) return;
  if (state.protectedReasons.contains(id) || state.application(id) == nullptr) return;
  if (picked) {
    state.addedPicked.insert(id);
  } else {
    state.addedPicked.erase(id);
  }
  state.growthRefusal.reset();
  state.change(Change::growth);
  state.publish();
}

void BlockViewModel::cancelGrowth() {
  if (state_->growthOut) return;
  state_->closeGrowth();
  state_->publish();
}

void BlockViewModel::confirmGrowth() {
  State& state = *state_;
  if (!state.growth || state.growthOut || state.page != Page::running || !state.block) return;
  auto grown = state.grownBlock();
  if (!grown) return;
  state.growthOut = true;
  state.growthRefusal.reset();
  state.change(Change::growth);
  const std::uint64_t number = ++state.issued;
  state.deps.service.extendBlock(encodeCommitment(*grown),
                                 state.answerTo([number](State& s, Result<wire::PairReply> reply) {
                                   s.onGrowth(number, std::move(reply));
                                 }));
  state.publish();
}

std::optional<GrowthView> BlockViewModel::growth() const {
  const State& state = *state_;
  if (!state.growth || state.page != Page::running || !state.block) return std::nullopt;
  GrowthView view{.kind = *state.growth,
                  .preview = {},
                  .refusal = state.growthRefusal,
                  .canSend = false,
                  .sending = state.growthOut};
  auto grown = state.grownBlock();
  if (!grown) {
    // Nothing chosen yet is no mistake: the panel waits without a refusal.
    const bool untouched = *state.growth == Growth::time
                               ? state.addedTimeText.empty()
                               : state.addedWebsitesText.empty() && state.addedPicked.empty();
    if (!untouched && !view.refusal) view.refusal = grown.error().message;
    return view;
  }
  const double now = state.deps.now();
  const FocusCommitment& block = *state.block;
  std::string preview = "Until " + client::localTimeText(grown->until, now) + ", " +
                        client::lengthText(grown->until - now) + " from now";
  preview += grown->until > block.until
                 ? " (now until " + client::localTimeText(block.until, now) + ")."
                 : ", as now.";
  std::vector<std::string> websites;
  for (const auto& domain : grown->domains) {
    const bool added =
        std::find(block.domains.begin(), block.domains.end(), domain) == block.domains.end();
    websites.push_back(client::displayDomain(domain) + (added ? " (new)" : ""));
  }
  std::vector<std::string> applications;
  for (const auto& application : grown->applications)
    applications.push_back(application.name +
                           (holds(block, application.bundleIdentifier) ? "" : " (new)"));
  if (!websites.empty()) preview += "\nWebsites: " + joined(websites, ", ");
  if (!applications.empty()) preview += "\nApps: " + joined(applications, ", ");
  preview += "\nOnce it has grown, the block cannot be made smaller or shorter again.";
  view.preview = std::move(preview);
  view.canSend = !state.growthOut;
  return view;
}

std::vector<ApplicationChoice> BlockViewModel::addableApplications() const {
  const State& state = *state_;
  std::vector<ApplicationChoice> choices;
  if (!state.block) return choices;
  for (const auto& entry : state.deps.applications) {
    if (holds(*state.block, entry.id)) continue;
    const auto reason = state.protectedReasons.find(entry.id);
    choices.push_back(
        ApplicationChoice{.entry = entry,
                          .picked = state.addedPicked.contains(entry.id),
                          .protectedReason = reason == state.protectedReasons.end()
                                                 ? std::nullopt
                                                 : std::optional<std::string>(reason->second)});
  }
  return choices;
}

}  // namespace kolvex::app
