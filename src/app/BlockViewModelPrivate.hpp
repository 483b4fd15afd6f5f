#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/BlockViewModel.hpp"
#include "app/TroubleText.hpp"
#include "app/WebsiteCheck.hpp"

// The view model's state, shared by the files that implement it. Main loop only.
namespace kolvex::app {

struct BlockViewModel::State {
  explicit State(Dependencies dependencies) : deps(std::move(dependencies)) {}

  Dependencies deps;
  // Answers hold a weak reference: one that comes after the view model is gone is dropped.
  std::shared_ptr<State*> self = std::make_shared<State*>(this);
  unsigned pendingChanges = 0;
  std::function<void(unsigned)>* onChange = nullptr;
  std::function<void(const std::string&)>* onBlockEnded = nullptr;

  Page page = Page::loading;
  TroubleReport trouble;

  std::optional<std::size_t> preset;
  std::size_t lastPreset = 0;  // chosen again when the custom length is cleared
  double durationSeconds = 0;
  std::optional<std::string> durationRefusal;

  std::string websitesText;
  WebsiteCheck websites;

  std::string applicationFilter;
  std::set<std::string> picked;                         // desktop file IDs
  std::map<std::string, std::string> protectedReasons;  // by ID

  std::optional<std::string> startRefusal;

  // The block as the service last reported it, and the message beside it.
  std::optional<FocusCommitment> block;
  std::optional<std::string> blockMessage;
  double blockSeenAt = 0;  // when this window first saw the block, for the part that passed
  // Said beside the block this window started (`noticeFor`), and beside no other.
  std::optional<std::string> startNotice;
  std::string noticeFor;

  // Requests are numbered; an answer older than one already applied is stale.
  std::uint64_t issued = 0;
  std::uint64_t applied = 0;
  bool statusOut = false;
  unsigned ticksSinceStatus = 0;

  std::vector<client::SavedBlocklist> lists;
  std::vector<std::string> problems;
  std::optional<client::SavedBlocklist> deleted;  // the last deleted list, for undo

  void change(unsigned changes) { pendingChanges |= changes; }
  void change(Change part) { change(static_cast<unsigned>(part)); }
  // Tells the window what changed since the last call.
  void publish();

  // `handle` with the answer, then publish; nothing once the view model is gone.
  client::ReplyHandler answerTo(std::function<void(State&, Result<wire::PairReply>)> handle);
  void setTrouble(TroubleReport report);
  void askStatus();
  void onStatus(std::uint64_t number, Result<wire::PairReply> reply);
  void onStart(std::uint64_t number, Result<wire::PairReply> reply);
  void showRunning(FocusCommitment commitment, std::optional<std::string> message);
  void showNoBlock(Page page);
  bool websitesPass() const;  // no entry refused, nor the list as a whole
  bool planIsComplete() const;
  FocusCommitment commitment() const;
  const client::CatalogueEntry* application(const std::string& id) const;

  void setWebsites(std::string text);
  void reloadBlocklists();
  // The saved blocklist named `name` as last loaded, or nothing.
  const client::SavedBlocklist* savedBlocklist(const std::string& name) const;
  void addProblem(std::string problem);
};

}  // namespace kolvex::app
