#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/ItemPickers.hpp"

// The application picker's rows from the catalogue, the same for a block and for a plan.
namespace kolvex::app {

// The service's own refusal of each protected application, by desktop file ID: the reason it
// is shown but cannot be picked.
std::map<std::string, std::string> protectedReasons(
    const std::vector<client::CatalogueEntry>& catalogue);

// The catalogue's entries that match `filter` (one piece of text, spaces and all), each with
// whether it is picked and why it can't be.
std::vector<ApplicationChoice> applicationChoices(
    const std::vector<client::CatalogueEntry>& catalogue, const std::string& filter,
    const std::set<std::string>& picked, const std::map<std::string, std::string>& reasons);

// The picked entries, in the catalogue's order.
std::vector<client::CatalogueEntry> pickedEntries(
    const std::vector<client::CatalogueEntry>& catalogue, const std::set<std::string>& picked);

}  // namespace kolvex::app
