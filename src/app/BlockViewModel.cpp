#include "app/BlockViewModel.hpp"

#include <algorithm>
#include <utility>

#include "app/BlockViewModelPrivate.hpp"
#include "client/DisplayDomain.hpp"
#include "client/RunningFirefox.hpp"
#include "client/TimeTexts.hpp"
#include "commitment/FocusApplicationPolicy.hpp"
#include "protocol/OtherUserMessage.hpp"

namespace kolvex::app {
namespace {

constexpr const char* kBlockEndedText =
    "Your focus block is over. The websites and apps are available again.";
constexpr const char* kStartNotAnswered =
    "The blocker service did not answer in time. The block may still have started: Kolvex asks "
    "the service again.";
// While another user's block runs, or the service cannot be used, it is asked again this often
// (in ticks), so that the window follows without being reopened.
constexpr unsigned kRecheckTicks = 10;

// The service's own refusal of one protected application, as the reason it cannot be picked.
std::string protectedReason(const client::CatalogueEntry& entry) {
  // An entry marked protected that the policy accepts gets an empty reason. Its key still goes
  // into protectedReasons, and that key alone is what bars the pick.
  const auto checked = FocusApplicationPolicy::validate({client::applicationOf(entry)});
  return checked ? std::string() : checked.error().message();
}

}  // namespace

void BlockViewModel::State::publish() {
  // The mask is emptied before the callback runs, so a callback that calls back into the view
  // model doesn't deliver the same changes twice.
  const unsigned changes = std::exchange(pendingChanges, 0u);
  if (changes != 0 && onChange != nullptr && *onChange) (*onChange)(changes);
}

client::ReplyHandler BlockViewModel::State::answerTo(
    std::function<void(State&, Result<wire::PairReply>)> handle) {
  // Only a weak pointer is captured: a reply that arrives after the state is gone finds nothing to
  // lock and is dropped, instead of touching freed memory.
  return [weak = std::weak_ptr(self), handle = std::move(handle)](Result<wire::PairReply> reply) {
    if (const auto state = weak.lock()) {
      handle(**state, std::move(reply));
      (*state)->publish();
    }
  };
}

void BlockViewModel::State::setTrouble(TroubleReport report) {
  // An unchanged report is ignored, so asking an unreachable service again and again doesn't
  // redraw the banner.
  if (report.trouble == trouble.trouble && report.message == trouble.message) return;
  trouble = std::move(report);
  change(Change::trouble);
}

void BlockViewModel::State::askStatus() {
  if (statusOut) return;
  statusOut = true;
  ticksSinceStatus = 0;
  const std::uint64_t number = ++issued;
  deps.service.blockStatus(answerTo([number](State& state, Result<wire::PairReply> reply) {
    // Cleared before the number is checked, so that even a dropped answer lets the next status
    // request go out.
    state.statusOut = false;
    state.onStatus(number, std::move(reply));
  }));
}

void BlockViewModel::State::onStatus(std::uint64_t number, Result<wire::PairReply> reply) {
  // The start's answer decides what a start leads to; a status asked before it tells less.
  if (number < applied || page == Page::starting) return;
  // With status 4 out and start 5 sent after it, the start's answer sets applied to 5, and a late
  // answer to 4 is then ignored.
  applied = number;
  if (!reply) {
    setTrouble(troubleOf(reply.error()));
    // A failed request says nothing about the block, so a running page stays as it is; only the
    // loading page must move on, or it would wait forever.
    if (page == Page::loading) showNoBlock(Page::planning);
    return;
  }
  setTrouble({});
  if (auto commitment = client::replyCommitment(reply->data))
    return showRunning(std::move(*commitment), reply->message);
  if (reply->data) {
    setTrouble({Trouble::other, "The blocker service's answer can't be read."});
    if (page == Page::loading) showNoBlock(Page::planning);
    return;
  }
  if (reply->message && isOtherUserMessage(*reply->message)) return showNoBlock(Page::otherUser);
  // A problem the service keeps pending: starts are refused until it is solved.
  if (reply->message) setTrouble({Trouble::other, *reply->message});
  // A status answered while the user reads the confirmation must not close it.
  showNoBlock(page == Page::confirming ? Page::confirming : Page::planning);
}

void BlockViewModel::State::onStart(std::uint64_t number, Result<wire::PairReply> reply) {
  applied = std::max(applied, number);
  if (!reply && client::failureOf(reply.error()) == client::ClientFailure::timedOut) {
    // The service may have started the block all the same; its status tells.
    setTrouble({Trouble::noAnswer, kStartNotAnswered});
    showNoBlock(Page::planning);
    return askStatus();
  }
  if (!reply) {
    setTrouble(troubleOf(reply.error()));
    return showNoBlock(Page::planning);
  }
  setTrouble({});
  // Data with a message is a block that started but not cleanly: it runs all the same.
  if (auto commitment = client::replyCommitment(reply->data)) {
    startNotice =
        client::firefoxRestartNotice(*commitment, deps.firefoxRunning && deps.firefoxRunning());
    noticeFor = commitment->id;
    return showRunning(std::move(*commitment), reply->message);
  }
  if (reply->message) {
    startRefusal = reply->message;
    change(Change::startRefusal);
  } else {
    setTrouble({Trouble::other, "The blocker service gave an empty answer."});
  }
  showNoBlock(Page::planning);
  // A refusal may be for a block that runs already, started elsewhere: the status shows it.
  if (reply->message) askStatus();
}

void BlockViewModel::State::showRunning(FocusCommitment commitment,
                                        std::optional<std::string> message) {
  // Another block, or another message beside it, is a new running page to the window.
  if (page != Page::running || block != commitment || blockMessage != message) {
    // Compared before the new values are stored below. When nothing differs, only the countdown is
    // flagged.
    change(Change::page);
  }
  // Keyed on the id, so the same block reported again keeps its first-seen time and the progress
  // doesn't jump back to zero.
  if (!block || block->id != commitment.id) blockSeenAt = deps.now();
  block = std::move(commitment);
  blockMessage = std::move(message);
  page = Page::running;
  change(Change::countdown);
}

void BlockViewModel::State::showNoBlock(Page next) {
  if (block) {
    block.reset();
    blockMessage.reset();
    startNotice.reset();
    if (onBlockEnded != nullptr && *onBlockEnded) (*onBlockEnded)(kBlockEndedText);
  }
  if (page != next) change(Change::page);
  page = next;
}

const client::CatalogueEntry* BlockViewModel::State::application(const std::string& id) const {
  for (const auto& entry : deps.applications) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

BlockViewModel::BlockViewModel(Dependencies dependencies)
    : state_(std::make_unique<State>(std::move(dependencies))) {
  // State keeps the addresses, not copies, so the window can assign the callbacks after
  // construction. The addresses hold because the view model can be neither copied nor moved.
  state_->onChange = &onChange;
  state_->onBlockEnded = &onBlockEnded;
  for (const auto& entry : state_->deps.applications) {
    if (entry.isProtected) state_->protectedReasons[entry.id] = protectedReason(entry);
  }
  choosePreset(0);
  state_->reloadBlocklists();
  // The window has seen nothing yet and reads everything at first, so the changes made while
  // constructing are dropped.
  state_->pendingChanges = 0;
}

// Defined here because State is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
BlockViewModel::~BlockViewModel() = default;

void BlockViewModel::refresh() {
  if (state_->deps.runsAsRoot) {
    // The service would refuse every request of root: none is sent.
    state_->setTrouble({Trouble::root, {}});
    if (state_->page == Page::loading) state_->showNoBlock(Page::planning);
  } else {
    state_->askStatus();
  }
  state_->publish();
}

void BlockViewModel::tick() {
  State& state = *state_;
  if (state.deps.runsAsRoot) return;
  ++state.ticksSinceStatus;
  if (state.page == Page::running && state.block) {
    state.change(Change::countdown);
    if (state.deps.now() >= state.block->until) state.askStatus();
  } else if ((state.page == Page::otherUser || state.trouble.trouble == Trouble::unreachable ||
              state.trouble.trouble == Trouble::busy ||
              state.trouble.trouble == Trouble::noAnswer) &&
             state.ticksSinceStatus >= kRecheckTicks) {
    state.askStatus();
  }
  state.publish();
}

void BlockViewModel::confirmStart() {
  State& state = *state_;
  if (state.page != Page::confirming) return;
  // Checked again, since the plan may have changed after the confirmation opened.
  if (state.deps.runsAsRoot || !state.planIsComplete()) {
    if (state.deps.runsAsRoot) state.setTrouble({Trouble::root, {}});
    state.showNoBlock(Page::planning);
    return state.publish();
  }
  const FocusCommitment commitment = state.commitment();
  // Set before the request goes out, because onStatus ignores status answers on this page.
  state.page = Page::starting;
  state.change(Change::page);
  if (state.startRefusal) state.change(Change::startRefusal);
  state.startRefusal.reset();
  const std::uint64_t number = ++state.issued;
  state.deps.service.startBlock(encodeCommitment(commitment),
                                state.answerTo([number](State& s, Result<wire::PairReply> reply) {
                                  s.onStart(number, std::move(reply));
                                }));
  state.publish();
}

Page BlockViewModel::page() const {
  return state_->page;
}
Trouble BlockViewModel::trouble() const {
  return state_->trouble.trouble;
}
std::string BlockViewModel::troubleText() const {
  // Qualified, because the member of the same name would hide the free function.
  return app::troubleText(state_->trouble);
}
std::string BlockViewModel::troubleDetail() const {
  return app::troubleDetail(state_->trouble);
}
std::optional<std::string> BlockViewModel::startRefusal() const {
  return state_->startRefusal;
}

std::optional<RunningView> BlockViewModel::running() const {
  const State& state = *state_;
  if (state.page != Page::running || !state.block) return std::nullopt;
  const double now = state.deps.now();
  const double length = state.block->until - state.blockSeenAt;
  RunningView view{
      .untilText = "until " + client::localTimeText(state.block->until, now),
      .timeLeftText = client::timeLeftText(state.block->until - now),
      .websites = {},
      .applications = {},
      .applicationIcons = {},
      .passed = length > 0 ? std::clamp((now - state.blockSeenAt) / length, 0.0, 1.0) : 1.0,
      .message = state.blockMessage,
      .notice = state.block->id == state.noticeFor ? state.startNotice : std::nullopt};
  for (const auto& domain : state.block->domains)
    view.websites.push_back(client::displayDomain(domain));
  for (const auto& application : state.block->applications) {
    view.applications.push_back(application.name);
    const auto* entry = state.application(application.bundleIdentifier);
    view.applicationIcons.push_back(entry != nullptr ? entry->icon : std::string());
  }
  return view;
}

}  // namespace kolvex::app
