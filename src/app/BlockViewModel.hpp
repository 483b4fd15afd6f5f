#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ItemPickers.hpp"
#include "client/ApplicationCatalogue.hpp"
#include "client/BlocklistStore.hpp"
#include "client/ServiceRequests.hpp"
#include "commitment/FocusCommitment.hpp"

// What the desktop window shows and what it may do, without any toolkit in it. The window
// binds widgets to it: it calls the setters and actions on user input, and re-reads the
// parts named by `onChange`. Single-threaded: every call, and every callback, on the
// window's main loop.
namespace kolvex::app {

enum class Page {
  loading,     // the first status request has no answer yet
  planning,    // no block runs: choose a length, websites and applications
  confirming,  // the user asked to start; the confirmation is shown
  starting,    // the start request is out
  running,     // a block of this user runs
  otherUser,   // a block of another user runs; nothing else is known about it
};

// Something that keeps the service from being used, with what to do about it.
// noAnswer: the service took the request but did not answer in time.
enum class Trouble { none, unreachable, busy, noAnswer, root, other };

// Parts of the view that changed; the window re-reads only those.
enum class Change : unsigned {
  page = 1u << 0,
  trouble = 1u << 1,
  websites = 1u << 2,      // the entries and their refusals
  applications = 1u << 3,  // the list, the filter, the picks
  duration = 1u << 4,
  blocklists = 1u << 5,  // the saved names and the store's problems
  countdown = 1u << 6,   // running: the time left (every second)
  startRefusal = 1u << 7,
  growth = 1u << 8,  // running: the panel that adds time or websites and apps
};

// What the running page is adding to the block: more time, or more websites and apps.
enum class Growth { time, items };

// The panel of "Add Time…" or "Add Websites or Apps…": what the block will become, shown
// before anything is sent.
struct GrowthView {
  Growth kind = Growth::time;
  // The grown block in a few lines: until when, and every website and app (new ones marked);
  // empty while nothing sendable is chosen.
  std::string preview;
  // Why it can't be sent as it stands, or the service's refusal.
  std::optional<std::string> refusal;
  bool canSend = false;
  bool sending = false;  // the request is out
};

struct DurationPreset {
  std::string label;  // "25 min", "1 h", "2 h", "4 h"
  double seconds;
};

// The running block as the service reported it.
struct RunningView {
  std::string untilText;                      // "until 16:27" in the user's locale
  std::string timeLeftText;                   // "1 hour 5 minutes left"
  std::vector<std::string> websites;          // international names in their own letters
  std::vector<std::string> applications;      // names
  std::vector<std::string> applicationIcons;  // beside each name; empty when not installed
  // The part of the block that has passed, from 0 to 1, since this window first saw it: the
  // service tells only when a block ends.
  double passed = 0;
  std::optional<std::string> message;  // the service's message beside the block, if any
  // While a Firefox runs that started before the block's policies were written: it must be
  // restarted to block there too.
  std::optional<std::string> notice;
};

// One saved blocklist as its row shows it.
struct BlocklistRow {
  std::string name;
  std::string summary;  // "3 websites, 2 apps"
  bool operator==(const BlocklistRow&) const = default;
};

class BlockViewModel final : public ItemPickers {
 public:
  struct Dependencies {
    client::ServiceRequests& service;
    client::BlocklistStore& store;
    std::vector<client::CatalogueEntry> applications;  // the catalogue, read once
    std::function<double()> now;                       // seconds since the reference date
    std::function<std::string()> newId;                // a fresh commitment id (UUID)
    bool runsAsRoot = false;
    // Whether a Firefox of this user runs that has not read the browser policies in force
    // (client::firefoxMissesPolicies); nothing where the window cannot tell.
    std::function<bool()> firefoxMissesPolicies = {};
  };

  explicit BlockViewModel(Dependencies dependencies);
  ~BlockViewModel();

  // Called with the parts that changed, as a bitwise or of `Change` values.
  std::function<void(unsigned changes)> onChange;
  // Called once when the block this window saw running is over, with the sentence for the
  // desktop notification.
  std::function<void(const std::string& text)> onBlockEnded;

  // -- input --
  void refresh();  // asks the service for its state: at start, when shown again
  void tick();     // every second: the countdown; at the end, asks the service again

  static const std::vector<DurationPreset>& presets();
  void choosePreset(std::size_t index);
  // As tarnlock reads it: "1h30m", "90 min", "1:30". Cleared, the last preset is chosen again.
  void setCustomDuration(const std::string& text);

  void setWebsitesText(const std::string& text) override;
  void setApplicationFilter(const std::string& text) override;
  void setApplicationPicked(const std::string& id, bool picked) override;

  void requestStart();  // planning -> confirming, when canStart()
  void cancelStart();   // confirming -> planning
  void confirmStart();  // confirming -> starting; the answer gives running or a refusal

  // Growing the running block. Each opens its panel on the running page; the setters change
  // what it adds, `confirmGrowth` sends it, `cancelGrowth` closes the panel.
  void beginAddTime();
  void beginAddItems();
  void setAddedTime(const std::string& text);  // as tarnlock reads it: "30m", "1h", "1:30"
  void setAddedWebsitesText(const std::string& text);
  void setAddedApplicationPicked(const std::string& id, bool picked);
  void cancelGrowth();
  void confirmGrowth();

  // Saved blocklists; a failure is reported through `blocklistProblems`.
  void saveBlocklist(const std::string& name);  // the current websites and applications
  void loadBlocklist(const std::string& name);
  void renameBlocklist(const std::string& from, const std::string& to);
  void deleteBlocklist(const std::string& name);  // kept until the next delete, for undo
  void undoDeleteBlocklist();                     // saves the last deleted list again
  void importWebsites(const std::filesystem::path& textFile) override;  // appended to the websites
  void dismissBlocklistProblems();                                      // the user has read them

  // -- output --
  Page page() const;
  Trouble trouble() const;
  std::string troubleText() const;  // the banner: what happened and what to do
  // A command for the administrator beside the banner, shown only on request; may be empty.
  std::string troubleDetail() const;

  std::optional<std::size_t> chosenPreset() const;
  std::optional<std::string> durationRefusal() const;  // custom text that is not a length
  double durationSeconds() const;

  std::string websitesText() const override;  // set by load and import; the window shows it
  std::vector<WebsiteEntry> websites() const override;
  // The websites as a whole, when every entry passes but the list does not (too many).
  std::optional<std::string> websitesRefusal() const override;
  std::vector<ApplicationChoice> visibleApplications() const override;  // after the filter
  std::vector<client::CatalogueEntry> pickedApplications() const override;

  bool canStart() const;
  // Why Start can't be used now, in a few words beside it ("Choose a length"); nothing on the
  // planning page when it can, and on the other pages.
  std::optional<std::string> startReason() const;
  // How long, until when, how many websites and apps, and that it cannot be stopped early.
  std::string confirmationText() const;
  std::optional<std::string> startRefusal() const;  // the service's message, as it is

  std::optional<RunningView> running() const;
  std::optional<GrowthView> growth() const;  // while a panel is open on the running page
  // The apps the panel of websites and apps offers: those the block does not hold yet.
  std::vector<ApplicationChoice> addableApplications() const;
  std::vector<std::string> blocklistNames() const;
  std::vector<BlocklistRow> blocklists() const;
  bool hasBlocklist(const std::string& name) const;     // a save under it replaces that list
  std::optional<std::string> deletedBlocklist() const;  // the name undo would bring back
  std::vector<std::string> blocklistProblems() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kolvex::app
