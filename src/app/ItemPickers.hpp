#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/CatalogueEntry.hpp"

// What the websites box and the application picker bind to. A block on the planning page and
// a plan in its dialog both choose websites and applications this way, checked alike.
namespace kolvex::app {

// One website entry as the user typed it, and the service's own message when it is refused.
struct WebsiteEntry {
  std::string text;
  std::optional<std::string> refusal;
  bool operator==(const WebsiteEntry&) const = default;
};

// One installed application in the picker.
struct ApplicationChoice {
  client::CatalogueEntry entry;  // name, id, kind, path, icon
  bool picked = false;
  std::optional<std::string> protectedReason;  // set: shown, but it cannot be picked
};

class ItemPickers {
 public:
  virtual void setWebsitesText(const std::string& text) = 0;
  virtual void importWebsites(const std::filesystem::path& textFile) = 0;  // appended
  virtual std::string websitesText() const = 0;
  virtual std::vector<WebsiteEntry> websites() const = 0;
  // The websites as a whole, when every entry passes but the list does not (too many).
  virtual std::optional<std::string> websitesRefusal() const = 0;

  virtual void setApplicationFilter(const std::string& text) = 0;
  // Protected and unknown applications are never picked.
  virtual void setApplicationPicked(const std::string& id, bool picked) = 0;
  virtual std::vector<ApplicationChoice> visibleApplications() const = 0;  // after the filter
  virtual std::vector<client::CatalogueEntry> pickedApplications() const = 0;

 protected:
  ~ItemPickers() = default;
};

}  // namespace kolvex::app
