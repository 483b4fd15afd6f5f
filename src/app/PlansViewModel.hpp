#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ItemPickers.hpp"
#include "client/CatalogueEntry.hpp"
#include "client/ServiceRequests.hpp"

// The window's "Plans" page without any toolkit: the list of the user's plans, and the dialog
// that adds or changes one. Single-threaded: every call and callback on the window's main loop.
namespace kolvex::app {

// One plan as its row shows it.
struct PlanRow {
  std::string id;
  std::string name;
  std::string schedule;  // "Mon–Fri at 9:00 for 3 h"
  std::string next;      // "Next start tomorrow at 9:00." or "Running now, until today at 12:00."
  std::string pending;   // "Removed on Tuesday at 14:05", or empty
  bool operator==(const PlanRow&) const = default;
};

// The dialog binds the same website and application pickers as a block on the planning page.
class PlansViewModel final : public ItemPickers {
 public:
  struct Dependencies {
    client::PlanRequests& service;
    std::vector<client::CatalogueEntry> applications;  // the pickers' catalogue
    std::function<double()> now;                       // seconds since the reference date
    std::function<std::string()> newId;                // a fresh plan id (UUID)
    std::string timeZone;                              // the user's IANA time zone
  };

  explicit PlansViewModel(Dependencies dependencies);
  ~PlansViewModel();

  // Called whenever anything shown changed; the page reads it all again.
  std::function<void()> onChange;

  void refresh();  // asks the service for the list
  const std::vector<PlanRow>& rows() const;
  std::optional<std::string> listProblem() const;  // the list could not be had

  // -- the dialog --
  void beginAdd();
  void beginChange(const std::string& id);  // the plan as it will be, with any change waiting
  void cancel();
  bool dialogOpen() const;
  bool changing() const;  // changing a plan rather than adding one
  // Said in the dialog, before anything is saved.
  static std::string ruleText();

  void setName(const std::string& name);
  void setDay(int weekday, bool chosen);    // 0 Monday ... 6 Sunday
  void setStart(const std::string& text);   // "9:00"
  void setLength(const std::string& text);  // "3h", "90 min"

  // -- the pickers, checked as a block's are --
  void setWebsitesText(const std::string& text) override;
  void importWebsites(const std::filesystem::path& textFile) override;  // a fault is the refusal
  std::string websitesText() const override;
  std::vector<WebsiteEntry> websites() const override;
  std::optional<std::string> websitesRefusal() const override;
  void setApplicationFilter(const std::string& text) override;
  void setApplicationPicked(const std::string& id, bool picked) override;
  std::vector<ApplicationChoice> visibleApplications() const override;
  std::vector<client::CatalogueEntry> pickedApplications() const override;

  const std::string& name() const;
  bool day(int weekday) const;
  const std::string& startText() const;
  const std::string& lengthText() const;

  // Why Save can't be used yet, in a few words; nothing when it can.
  std::optional<std::string> saveReason() const;
  void save();                                 // sends the plan; the dialog closes when it is kept
  std::optional<std::string> refusal() const;  // the service's or the client's own sentence
  bool saving() const;

  // -- a plan's row --
  void remove(const std::string& id);
  void keep(const std::string& id);  // takes back what waits
  // What the last save, removal or keep did, and when it takes effect.
  std::optional<std::string> outcome() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kolvex::app
