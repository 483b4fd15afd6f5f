#include "platform/process/linux/ControlGroupUnit.hpp"

#include <ranges>
#include <vector>

#include "common/Joined.hpp"

namespace kolvex::platform::cgroup {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits on the dashes that were written as dashes; escaped ones ("\x2d") stay inside.
std::vector<std::string_view> dashWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '-') {
      words.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return words;
}

std::optional<UnitApplications> snapUnit(std::string_view name) {
  // "snap.<snap>.<app>-<uuid>": the snap's name is the word after "snap.".
  name.remove_prefix(5);
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return UnitApplications{.desktopIds = {}, .snap = unescapeUnitName(name.substr(0, dot))};
}

std::optional<UnitApplications> appUnit(std::string_view name, bool scope) {
  name.remove_prefix(4);  // "app-"
  if (!scope) {
    // A service carries its random part after "@"; one started without it has none.
    if (const auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
  }
  std::vector<std::string_view> words = dashWords(name);
  if (scope) {
    if (words.size() < 2) return std::nullopt;
    words.pop_back();  // the random part
  }
  if (words.empty() || words.front().empty()) return std::nullopt;
  UnitApplications applications;
  // With a launcher word first, or without one: both are systemd's forms.
  applications.desktopIds.push_back(unescapeUnitName(joined(words, "-")));
  if (words.size() >= 2) {
    applications.desktopIds.push_back(unescapeUnitName(joined(words | std::views::drop(1), "-")));
  }
  return applications;
}

}  // namespace

std::string unescapeUnitName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x' &&
        hexValue(text[at + 2]) >= 0 && hexValue(text[at + 3]) >= 0) {
      out += static_cast<char>(hexValue(text[at + 2]) * 16 + hexValue(text[at + 3]));
      at += 3;
    } else {
      out += text[at];
    }
  }
  return out;
}

std::optional<UnitApplications> applicationsOfUnit(std::string_view unit) {
  const bool scope = unit.ends_with(".scope");
  if (!scope && !unit.ends_with(".service")) return std::nullopt;
  const std::string_view name = unit.substr(0, unit.rfind('.'));
  if (scope && name.starts_with("snap.")) return snapUnit(name);
  if (name.starts_with("app-")) return appUnit(name, scope);
  return std::nullopt;
}

std::optional<UnitApplications> applicationsOfControlGroup(std::string_view cgroupFile) {
  std::string_view path;
  bool found = false;
  while (!cgroupFile.empty() && !found) {
    const auto end = cgroupFile.find('\n');
    const std::string_view line = cgroupFile.substr(0, end);
    cgroupFile = end == std::string_view::npos ? std::string_view() : cgroupFile.substr(end + 1);
    if (line.starts_with("0::")) {
      path = line.substr(3);
      found = true;
    }
  }
  // Innermost first: a unit may hold sub-groups of its own below it.
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view component =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (auto applications = applicationsOfUnit(component)) return applications;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace kolvex::platform::cgroup
