#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kolvex::pf {

// The main rule set is kept as the text that was loaded. Its lines, with comments and blank
// lines dropped, fall in two listings: translation lines (first word nat, rdr or binat, or
// their "-anchor" forms) and filter lines (everything else).
std::vector<std::string> translationLines(std::string_view ruleSet);
std::vector<std::string> filterLines(std::string_view ruleSet);

// Whether a filter line evaluates the wildcard anchor, i.e. its first two words are
// anchor "com.apple/*". Only then do the anchors below "com.apple/" take effect.
bool evaluatesAppleAnchors(std::string_view ruleSet);

// Whether `anchor` is a direct child of "com.apple/", the anchors the wildcard evaluates.
bool isAppleChildAnchor(std::string_view anchor);

}  // namespace kolvex::pf
