#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "client/ApplicationCatalogue.hpp"
#include "commitment/FocusCommitment.hpp"
#include "common/Error.hpp"

namespace kolvex::client {

// A named set of websites and applications the user keeps for later blocks.
struct SavedBlocklist {
  std::string name;
  std::vector<std::string> websites;  // entries as typed
  std::vector<FocusApplication> applications;
  bool operator==(const SavedBlocklist&) const = default;
};

// Saved blocklists as JSON files in one directory of the user's, `$XDG_CONFIG_HOME/kolvex/`
// (default `~/.config/kolvex/`). A file that does not read is moved aside, never dropped, and
// reported in `problems` with the name it now has.
class BlocklistStore {
 public:
  explicit BlocklistStore(std::filesystem::path directory);
  static std::filesystem::path defaultDirectory(const Environment& environment);

  struct Listing {
    std::vector<SavedBlocklist> lists;  // by name
    std::vector<std::string> problems;  // sentences for the user
  };
  Listing load() const;

  // Replaces a list of the same name. Written to a temporary file and renamed into place.
  Result<void> save(const SavedBlocklist& list) const;
  Result<void> rename(const std::string& from, const std::string& to) const;
  Result<void> remove(const std::string& name) const;

 private:
  std::filesystem::path directory_;
};

// The text of a file of websites, for the websites box. Refuses what is not a small text file.
Result<std::string> readWebsitesFile(const std::filesystem::path& path);

}  // namespace kolvex::client
