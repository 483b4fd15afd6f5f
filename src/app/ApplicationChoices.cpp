#include "app/ApplicationChoices.hpp"

#include "client/ApplicationCatalogue.hpp"
#include "commitment/FocusApplicationPolicy.hpp"

namespace kolvex::app {
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::map<std::string, std::string> protectedReasons(
    const std::vector<client::CatalogueEntry>& catalogue) {
  std::map<std::string, std::string> reasons;
  for (const auto& entry : catalogue) {
    if (!entry.isProtected) continue;
    const auto checked = FocusApplicationPolicy::validate({client::applicationOf(entry)});
    reasons[entry.id] = checked ? std::string() : checked.error().message();
  }
  return reasons;
}

std::vector<ApplicationChoice> applicationChoices(
    const std::vector<client::CatalogueEntry>& catalogue, const std::string& filter,
    const std::set<std::string>& picked, const std::map<std::string, std::string>& reasons) {
  const auto word = trimmed(filter);
  std::vector<ApplicationChoice> choices;
  for (auto& entry : client::matchingApplications(
           catalogue, word.empty() ? std::vector<std::string>{} : std::vector{word})) {
    ApplicationChoice choice{
        .entry = entry, .picked = picked.contains(entry.id), .protectedReason = std::nullopt};
    if (const auto reason = reasons.find(entry.id); reason != reasons.end()) {
      choice.protectedReason = reason->second;
    }
    choices.push_back(std::move(choice));
  }
  return choices;
}

std::vector<client::CatalogueEntry> pickedEntries(
    const std::vector<client::CatalogueEntry>& catalogue, const std::set<std::string>& picked) {
  std::vector<client::CatalogueEntry> entries;
  for (const auto& entry : catalogue) {
    if (picked.contains(entry.id)) entries.push_back(entry);
  }
  return entries;
}

}  // namespace kolvex::app
