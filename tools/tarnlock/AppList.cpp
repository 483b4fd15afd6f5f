#include "AppList.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "Report.hpp"

namespace kolvex::tarnlock {
namespace {

// Width on a terminal, one column per character.
std::size_t width(const std::string& text) {
  // Counts characters, not bytes: "bücher" takes 7 bytes in UTF-8 but counts as 6.
  return static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

std::string padded(const std::string& text, std::size_t columns) {
  // Compared before subtracting because the sizes are unsigned and would wrap; text wider than the
  // column is left as it is.
  return text + std::string(columns > width(text) ? columns - width(text) : 0, ' ');
}

}  // namespace

std::string appsTable(const std::vector<client::CatalogueEntry>& entries,
                      const client::TerminalText& terminal) {
  if (entries.empty()) return "No apps found.\n";
  // Widths are those of the cells as shown: a transliterated name may be longer.
  std::vector<client::CatalogueEntry> shown;
  std::size_t nameWidth = 4;
  std::size_t idWidth = 2;
  for (const auto& entry : entries) {
    client::CatalogueEntry cells = entry;
    cells.name = terminal(entry.name);
    cells.id = terminal(entry.id);
    cells.path = terminal(entry.path);
    nameWidth = std::max(nameWidth, width(cells.name));
    idWidth = std::max(idWidth, width(cells.id));
    shown.push_back(std::move(cells));
  }
  std::string text = padded("NAME", nameWidth) + "  " + padded("ID", idWidth) + "  " +
                     padded("KIND", 7) + "  FILE\n";
  for (const auto& entry : shown) {
    text += padded(entry.name, nameWidth) + "  " + padded(entry.id, idWidth) + "  " +
            padded(client::kindText(entry.kind), 7) + "  " + entry.path;
    if (entry.isProtected) text += "  (protected)";
    text += "\n";
  }
  return text;
}

std::string appsJson(const std::vector<client::CatalogueEntry>& entries, bool asciiOnly) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) {
    list.push_back({{"name", entry.name},
                    {"bundleIdentifier", entry.id},
                    {"kind", client::kindText(entry.kind)},
                    {"path", entry.path},
                    {"protected", entry.isProtected}});
  }
  return jsonLine({{"ok", true}, {"applications", list}}, asciiOnly);
}

}  // namespace kolvex::tarnlock
