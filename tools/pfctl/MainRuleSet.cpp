/*
 * Sorts the lines of a rule set by their first word, without parsing the rules any further.
 * linesWhere strips each line with meaningfulPart and keeps those on the requested side of
 * isTranslation, so each line with content lands in exactly one of the two listings, in its
 * original order. evaluatesAppleAnchors builds on the filter listing, so it sees lines already
 * free of comments and outer blanks.
 */
#include "MainRuleSet.hpp"

#include <algorithm>
#include <array>

namespace kolvex::pf {
namespace {

// The carriage return is included so that text with CRLF line ends does not keep one on the last
// word.
constexpr std::string_view kBlank = " \t\r";

// The line without its comment ('#' outside double quotes) and surrounding blanks.
std::string_view meaningfulPart(std::string_view line) {
  // Quoting starts afresh on each line. For example, pass "a#b" # note is cut to pass "a#b".
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) {
      line = line.substr(0, i);
      break;
    }
  }
  const std::size_t first = line.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const std::size_t last = line.find_last_not_of(kBlank);
  return line.substr(first, last - first + 1);
}

// Expects a line without leading blanks; with one, the result would be empty.
std::string_view firstWord(std::string_view line) {
  return line.substr(0, std::min(line.find_first_of(kBlank), line.size()));
}

bool isTranslation(std::string_view line) {
  static constexpr std::array<std::string_view, 6> kWords{
      "nat", "rdr", "binat", "nat-anchor", "rdr-anchor", "binat-anchor"};
  const std::string_view word = firstWord(line);
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

std::vector<std::string> linesWhere(std::string_view ruleSet, bool translation) {
  std::vector<std::string> result;
  for (std::size_t start = 0; start < ruleSet.size();) {
    const std::size_t end = std::min(ruleSet.find('\n', start), ruleSet.size());
    const std::string_view line = meaningfulPart(ruleSet.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && isTranslation(line) == translation) result.emplace_back(line);
  }
  return result;
}

}  // namespace

std::vector<std::string> translationLines(std::string_view ruleSet) {
  return linesWhere(ruleSet, true);
}

std::vector<std::string> filterLines(std::string_view ruleSet) {
  return linesWhere(ruleSet, false);
}

bool evaluatesAppleAnchors(std::string_view ruleSet) {
  for (const std::string& line : filterLines(ruleSet)) {
    const std::string_view text = line;
    if (firstWord(text) != "anchor") continue;
    // The comment is already gone; this call removes the blanks between the first and second word.
    const std::string_view rest = meaningfulPart(text.substr(firstWord(text).size()));
    // The quotes are part of the word, so they take part in the comparison.
    if (firstWord(rest) == "\"com.apple/*\"") return true;
  }
  return false;
}

// True for "com.apple/a"; false for "com.apple/" itself and for "com.apple/a/b".
bool isAppleChildAnchor(std::string_view anchor) {
  constexpr std::string_view kParent = "com.apple/";
  return anchor.size() > kParent.size() && anchor.starts_with(kParent) &&
         anchor.find('/', kParent.size()) == std::string_view::npos;
}

}  // namespace kolvex::pf
