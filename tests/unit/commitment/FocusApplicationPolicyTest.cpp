#include "commitment/FocusApplicationPolicy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kolvex::FocusApplicationPolicy {
namespace {

using Apps = std::vector<FocusApplication>;

const std::string kLimit = "Choose at most 50 different apps.";

std::string cannotBlock(const std::string& name) {
  return "\u201C" + name +
         "\u201D can't be blocked. Kolvex and essential system controls stay "
         "available.";
}

std::string hasMoved(const std::string& name) {
  return "\u201C" + name +
         "\u201D has moved or isn't an available app. Choose it again before "
         "starting.";
}

FocusApplication app(std::string identifier, std::string name = "Writer",
                     std::string path = "/Applications/Writer.app") {
  return {std::move(identifier), std::move(name), std::move(path)};
}

Apps distinctApps(int count) {
  Apps apps;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    apps.push_back(app("com.example.app" + n, "App " + n, "/Applications/App" + n + ".app"));
  }
  return apps;
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// "/Applications/" + padding + ".app", exactly `bytes` long.
std::string pathOfLength(std::size_t bytes) {
  const std::string head = "/Applications/";
  return head + std::string(bytes - head.size() - 4, 'p') + ".app";
}

// Thumbs up with a skin tone modifier: two code points, one user-perceived character.
const std::string kThumbsUp = "\U0001F44D\U0001F3FD";
// A family joined with zero width joiners: seven code points, one character.
const std::string kFamily = "\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

struct ValidateCase {
  std::string name;
  Apps applications;
  std::optional<std::string> refusal;  // the message, or nothing when the list passes
};

void PrintTo(const ValidateCase& c, std::ostream* out) {
  *out << c.name;
}

class ValidateTest : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, AcceptsOrRefusesWithTheMessage) {
  const ValidateCase& c = GetParam();
  const auto result = validate(c.applications);
  if (!c.refusal) {
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FocusBlocklist::BlocklistError::Kind::applications);
  EXPECT_EQ(result.error().message(), *c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    CountAndDuplicates, ValidateTest,
    testing::Values(
        ValidateCase{"EmptyListPasses", {}, std::nullopt},
        ValidateCase{"FiftyPass", distinctApps(50), std::nullopt},
        ValidateCase{"FiftyOneRefused", distinctApps(51), kLimit},
        ValidateCase{"RepeatedIdentifierRefused",
                     {app("com.example.a", "A", "/Applications/A.app"),
                      app("com.example.b", "B", "/Applications/B.app"),
                      app("com.example.a", "Other A", "/Applications/Other.app")},
                     kLimit},
        ValidateCase{"IdentifiersDifferingInCaseAreDistinct",
                     {app("com.example.writer"), app("com.example.Writer")},
                     std::nullopt},
        // Canonically equivalent texts are the same identifier even before the byte rule.
        ValidateCase{"CanonicallyEquivalentIdentifiersRepeat",
                     {app("com.caf\u00E9"), app("com.cafe\u0301")},
                     kLimit},
        // The limit is checked before any entry: the bad entry is never reported.
        ValidateCase{"LimitBeforeEntryRules",
                     [] {
                       Apps apps = distinctApps(51);
                       apps.front().bundleIdentifier = "bad_identifier";
                       return apps;
                     }(),
                     kLimit}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    EntryRules, ValidateTest,
    testing::Values(
        ValidateCase{"PlainEntryPasses", {app("com.example.Writer-2")}, std::nullopt},
        ValidateCase{"EmptyIdentifierRefused", {app("")}, cannotBlock("Writer")},
        ValidateCase{"Identifier255Passes", {app(std::string(255, 'a'))}, std::nullopt},
        ValidateCase{"Identifier256Refused", {app(std::string(256, 'a'))}, cannotBlock("Writer")},
        ValidateCase{
            "IdentifierUnderscoreRefused", {app("com.example.my_app")}, cannotBlock("Writer")},
        ValidateCase{"IdentifierSpaceRefused", {app("com.example.my app")}, cannotBlock("Writer")},
        ValidateCase{
            "IdentifierNonAsciiRefused", {app("com.ex\u00E4mple.app")}, cannotBlock("Writer")},
        ValidateCase{
            "EmptyNameRefusedAndQuotedEmpty", {app("com.example.writer", "")}, cannotBlock("")},
        ValidateCase{
            "Name200Passes", {app("com.example.writer", std::string(200, 'n'))}, std::nullopt},
        ValidateCase{"Name201Refused",
                     {app("com.example.writer", std::string(201, 'n'))},
                     cannotBlock(std::string(201, 'n'))},
        ValidateCase{"Name200EmojiWithModifierPasses",
                     {app("com.example.writer", repeated(kThumbsUp, 200))},
                     std::nullopt},
        ValidateCase{"Name201EmojiWithModifierRefused",
                     {app("com.example.writer", repeated(kThumbsUp, 201))},
                     cannotBlock(repeated(kThumbsUp, 201))},
        ValidateCase{"NameJoinedEmojiAndCombiningMarksCountOnce",
                     {app("com.example.writer", repeated(kFamily + "e\u0301", 100))},
                     std::nullopt},
        ValidateCase{"Path4096Passes",
                     {app("com.example.writer", "Writer", pathOfLength(4096))},
                     std::nullopt},
        ValidateCase{"Path4097Refused",
                     {app("com.example.writer", "Writer", pathOfLength(4097))},
                     cannotBlock("Writer")},
        ValidateCase{"RelativePathRefused",
                     {app("com.example.writer", "Writer", "Applications/Writer.app")},
                     cannotBlock("Writer")},
        ValidateCase{"PathWithoutAppExtensionRefused",
                     {app("com.example.writer", "Writer", "/Applications/Writer")},
                     cannotBlock("Writer")},
        ValidateCase{"PathWithOtherExtensionRefused",
                     {app("com.example.writer", "Writer", "/Applications/Writer.app.zip")},
                     cannotBlock("Writer")},
        ValidateCase{"HiddenNameIsNoExtension",
                     {app("com.example.writer", "Writer", "/Applications/.app")},
                     cannotBlock("Writer")},
        ValidateCase{"CapitalExtensionPasses",
                     {app("com.example.writer", "Writer", "/Applications/Writer.APP")},
                     std::nullopt},
        ValidateCase{"TrailingSlashPasses",
                     {app("com.example.writer", "Writer", "/Applications/Writer.App/")},
                     std::nullopt},
        ValidateCase{"ProtectedIdentifierRefused",
                     {app("com.apple.finder", "Finder")},
                     cannotBlock("Finder")},
        ValidateCase{
            "CompanionRefused", {app("com.orvane.kolvexapp", "Kolvex")}, cannotBlock("Kolvex")},
        ValidateCase{"ProtectedIdentifierInOtherCasePasses",
                     {app("com.apple.Finder", "Finder")},
                     std::nullopt},
        ValidateCase{"SystemLibraryRefused",
                     {app("com.example.tool", "Tool", "/System/Library/CoreServices/Tool.app")},
                     cannotBlock("Tool")},
        ValidateCase{"LibraryAppleRefused",
                     {app("com.example.tool", "Tool", "/Library/Apple/Tool.app")},
                     cannotBlock("Tool")},
        ValidateCase{"DotDotIntoSystemLibraryRefused",
                     {app("com.example.tool", "Tool",
                          "/Applications/../System/Library/CoreServices/Tool.app")},
                     cannotBlock("Tool")},
        ValidateCase{"DotAndDoubleSlashIntoSystemLibraryRefused",
                     {app("com.example.tool", "Tool", "//System/./Library//Tool.app")},
                     cannotBlock("Tool")},
        ValidateCase{
            "DotDotOutOfSystemLibraryPasses",
            {app("com.example.tool", "Tool", "/System/Library/../../Applications/Tool.app")},
            std::nullopt},
        ValidateCase{"SimilarPrefixPasses",
                     {app("com.example.tool", "Tool", "/System/LibraryTools/Tool.app")},
                     std::nullopt},
        ValidateCase{"FirstRefusedEntryNamed",
                     {app("com.example.a", "A", "/Applications/A.app"),
                      app("com.example.b", "B", "/Applications/B"),
                      app("com.apple.dock", "Dock", "/Applications/Dock.app")},
                     cannotBlock("B")}),
    [](const auto& info) { return info.param.name; });

// A desktop entry can't be blocked only when it is a protected application; any other fault
// means it is not an application the desktop shows.
TEST(ValidateDesktopEntryTest, OnlyAProtectedEntryCantBeBlocked) {
  const std::vector<std::filesystem::path> folders{"/usr/share/applications",
                                                   "/home/u/.local/share/applications"};
  struct Case {
    const char* what;
    FocusApplication application;
    std::optional<std::string> refusal;
  };
  const std::string home = "/home/u/.local/share/applications/";
  const std::vector<Case> cases{
      {"plain entry", app("sol", "Sol", "/usr/share/applications/sol.desktop"), std::nullopt},
      {"name with spaces", app("Portal 2", "Portal 2", home + "Portal 2.desktop"), std::nullopt},
      {"protected ID", app("org.gnome.Terminal", "T", home + "org.gnome.Terminal.desktop"),
       cannotBlock("T")},
      {"protected ID outside the folders",
       app("gnome-terminal", "T", "/tmp/gnome-terminal.desktop"), cannotBlock("T")},
      {"outside the folders", app("sol", "Sol", "/tmp/sol.desktop"), hasMoved("Sol")},
      {"relative path", app("sol", "Sol", "usr/share/applications/sol.desktop"), hasMoved("Sol")},
      {"ID with a line feed", app("a\nb", "Sol", home + "a\nb.desktop"), hasMoved("Sol")},
      {"ID not UTF-8", app("caf\xC3", "Sol", home + "caf\xC3.desktop"), hasMoved("Sol")},
      {"empty name", app("sol", "", "/usr/share/applications/sol.desktop"), hasMoved("")},
      {"name too long", app("sol", std::string(201, 'x'), "/usr/share/applications/sol.desktop"),
       hasMoved(std::string(201, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = validate({c.application}, folders);
    EXPECT_EQ(result.has_value(), !c.refusal.has_value());
    if (!result && c.refusal) {
      EXPECT_EQ(result.error().message(), *c.refusal);
    }
  }
}

// The twelve bundle identifiers stay protected beside the desktops' own programs.
TEST(ProtectedSetTest, HoldsTheTwelveBundleIdentifiers) {
  const std::set<std::string> expected = {"com.orvane.kolvexapp",
                                          "com.orvane.kolvexapp.blocker",
                                          "com.apple.finder",
                                          "com.apple.dock",
                                          "com.apple.systempreferences",
                                          "com.apple.SystemSettings",
                                          "com.apple.systemuiserver",
                                          "com.apple.loginwindow",
                                          "com.apple.Terminal",
                                          "com.apple.ActivityMonitor",
                                          "com.apple.SecurityAgent",
                                          "com.apple.keychainaccess"};
  const auto& actual = protectedBundleIdentifiers();
  for (const std::string& identifier : expected) {
    EXPECT_TRUE(actual.contains(identifier)) << identifier;
  }
}

TEST(ProtectedLocationTest, MatchesOnlyTheTwoFolderPrefixes) {
  const std::pair<std::string, bool> cases[] = {
      {"/System/Library/CoreServices/Finder.app", true},
      {"/Library/Apple/System/Tool.app", true},
      {"/System/Library/", true},
      {"/System/Library", false},
      {"/System/LibraryX/A.app", false},
      {"/Library/Applications/A.app", false},
      {"/system/library/A.app", false},
      {"System/Library/A.app", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(isProtectedLocation(path), expected) << path;
}

// Bundles and links described in memory; a link replaces the start of a path.
class FakeBundles : public platform::BundleReader {
 public:
  std::map<std::string, platform::Bundle> bundles;
  std::map<std::string, std::string> links;
  std::set<std::string> executables;

  std::optional<platform::Bundle> open(const std::filesystem::path& directory) const override {
    const auto found = bundles.find(directory.string());
    if (found == bundles.end()) return std::nullopt;
    return found->second;
  }
  std::filesystem::path resolve(const std::filesystem::path& path) const override {
    std::string text = path.lexically_normal().string();
    for (const auto& [from, to] : links) {
      if (text == from || text.starts_with(from + "/")) text = to + text.substr(from.size());
    }
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return std::filesystem::path(text).lexically_normal();
  }
  bool isExecutableFile(const std::filesystem::path& path) const override {
    return executables.contains(path.string());
  }

  void add(const std::string& directory, std::optional<std::string> identifier) {
    const std::string executable = directory + "/Contents/MacOS/main";
    bundles[directory] = {std::move(identifier), executable, std::nullopt};
    executables.insert(executable);
  }
};

class IsProtectedTest : public testing::Test {
 protected:
  void SetUp() override {
    fake.add("/Applications/Kolvex.app", "com.orvane.kolvexapp");
    fake.add("/Applications/Kolvex.app/Contents/Helpers/Helper.app", "com.example.helper");
    fake.add("/Applications/Writer.app", "com.example.writer");
    fake.add("/Applications/Renamed.app", "com.apple.finder");
    fake.add("/System/Library/CoreServices/Tool.app", "com.example.tool");
    fake.add("/Applications/NoId.app", std::nullopt);
    fake.links["/Applications/ToolLink.app"] = "/System/Library/CoreServices/Tool.app";
  }
  FakeBundles fake;
};

TEST_F(IsProtectedTest, ExaminesTheLocationAndEveryEnclosingApplication) {
  const std::pair<std::string, bool> cases[] = {
      {"/Applications/Kolvex.app", true},
      {"/Applications/Kolvex.app/", true},
      {"/Applications/Kolvex.app/Contents/MacOS/main", true},
      {"/Applications/Kolvex.app/Contents/Helpers/Helper.app", true},
      {"/Applications/Renamed.app", true},
      {"/System/Library/CoreServices/Tool.app", true},
      {"/Applications/ToolLink.app", true},
      {"/Applications/Writer.app/../Kolvex.app/Contents", true},
      {"/Applications/Writer.app", false},
      {"/Applications/NoId.app", false},
      {"/Applications/Missing.app", false},
      // Only ".app" directories are examined, so a plain system folder is not itself protected.
      {"/System/Library/CoreServices", false},
      {"/", false},
      {"relative/Kolvex.app/x", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(isProtected(fake, path), expected) << path;
}

TEST_F(IsProtectedTest, VerifyRefusesWhatValidatePasses) {
  const struct {
    FocusApplication application;
    std::optional<std::string> refusal;
  } cases[] = {
      {app("com.example.writer", "Writer", "/Applications/Writer.app"), std::nullopt},
      {app("com.example.tool", "Tool", "/Applications/ToolLink.app"), hasMoved("Tool")},
      {app("com.example.helper", "Helper", "/Applications/Kolvex.app/Contents/Helpers/Helper.app"),
       hasMoved("Helper")},
      {app("com.apple.Finder", "Finder", "/Applications/Renamed.app"), hasMoved("Finder")},
      {app("com.example.WRITER", "Writer", "/Applications/Writer.app"), hasMoved("Writer")},
      {app("com.example.none", "NoId", "/Applications/NoId.app"), hasMoved("NoId")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(validate({c.application}).has_value()) << c.application.path;
    const Result<void> result = verifyAvailable(fake, {c.application});
    if (!c.refusal) {
      EXPECT_TRUE(result.has_value()) << c.application.path << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << c.application.path;
      EXPECT_EQ(result.error(), blockerError(*c.refusal));
    }
  }
}

TEST_F(IsProtectedTest, VerifyPassesValidateRefusalOnAsServiceError) {
  const Result<void> result =
      verifyAvailable(fake, {app("com.example.writer"), app("com.apple.dock", "Dock")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), blockerError(cannotBlock("Dock")));
}

TEST_F(IsProtectedTest, VerifyStopsAtTheFirstUnavailableEntry) {
  const Result<void> result = verifyAvailable(
      fake, {app("com.example.writer"), app("com.example.gone", "Gone", "/Applications/Gone.app"),
             app("com.example.tool", "Tool", "/Applications/ToolLink.app")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, hasMoved("Gone"));
}

}  // namespace
}  // namespace kolvex::FocusApplicationPolicy
