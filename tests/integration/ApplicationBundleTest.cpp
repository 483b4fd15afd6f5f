#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "commitment/FocusApplicationPolicy.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

enum class Format { xml, binary };
using Keys = std::map<std::string, std::string>;

// Keys and values go in unescaped, so they must not contain characters such as & or < that XML
// reserves. The map keeps the keys sorted, so equal input gives equal text.
std::string xmlPlist(const Keys& keys) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : keys) {
    text += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
  }
  return text + "</dict>\n</plist>\n";
}

// Builds the same dictionary through libplist. Each string node belongs to the dictionary once it
// is set, so the single plist_free releases them all; the encoded bytes are a separate allocation
// with their own free call.
std::string binaryPlist(const Keys& keys) {
  plist_t dictionary = plist_new_dict();
  for (const auto& [key, value] : keys) {
    plist_dict_set_item(dictionary, key.c_str(), plist_new_string(value.c_str()));
  }
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(dictionary, &bytes, &length);
  // The length is passed because a binary plist contains NUL bytes, and the copy has to be made
  // before the buffer is freed.
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(dictionary);
  return out;
}

void writeInfoPlist(const fs::path& bundle, const Keys& keys, Format format = Format::xml) {
  writeFile(bundle / "Contents" / "Info.plist",
            format == Format::xml ? xmlPlist(keys) : binaryPlist(keys));
}

// The permissions are set after the write and replace the whole mode, so the umask has no
// influence: 0601 ends up as exactly 0601.
void writeExecutable(const fs::path& file, fs::perms permissions = fs::perms(0755)) {
  writeFile(file, "#!/bin/sh\nexit 0\n");
  fs::permissions(file, permissions);
}

// A complete bundle: Info.plist with the identifier and "Main" as executable, which exists.
fs::path makeBundle(const fs::path& directory, const std::string& identifier,
                    Format format = Format::xml) {
  writeInfoPlist(directory, {{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", "Main"}},
                 format);
  writeExecutable(directory / "Contents" / "MacOS" / "Main");
  return directory;
}

// The full refusal text with the name in curly quotes. Tests compare the whole error with it, so a
// change of wording in the policy has to be repeated here.
std::string hasMoved(const std::string& name) {
  return "\u201C" + name +
         "\u201D has moved or isn't an available app. Choose it again before "
         "starting.";
}

// GoogleTest constructs a new fixture for every test and every parameter, so each one starts with
// its own TempDir and reader.
class ApplicationBundleTest : public testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<platform::BundleReader> reader = platform::makeLinuxBundleReader();
};

TEST_F(ApplicationBundleTest, OpenReadsXmlAndBinaryInfoPlists) {
  // The format must make no difference: both rounds expect the same identifier and the same
  // executable path.
  for (const Format format : {Format::xml, Format::binary}) {
    const fs::path bundle = dir / (format == Format::xml ? "Xml.app" : "Binary.app");
    makeBundle(bundle, "com.example.writer", format);
    const auto opened = reader->open(bundle);
    ASSERT_TRUE(opened.has_value()) << bundle;
    EXPECT_EQ(opened->identifier, "com.example.writer");
    // The plist holds just "Main"; open has to return it joined to Contents/MacOS of the bundle.
    EXPECT_EQ(opened->executable, bundle / "Contents" / "MacOS" / "Main");
  }
}

// A value of the wrong type or an empty string counts as absent, yet the bundle still opens. The
// integer 7 and the empty executable name both become nullopt, while opened itself has a value.
TEST_F(ApplicationBundleTest, OpenKeepsOnlyStringValues) {
  const fs::path bundle = dir / "Odd.app";
  writeFile(bundle / "Contents" / "Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><integer>7</integer>"
            "<key>CFBundleExecutable</key><string></string></dict></plist>");
  const auto opened = reader->open(bundle);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->identifier, std::nullopt);
  EXPECT_EQ(opened->executable, std::nullopt);
}

TEST_F(ApplicationBundleTest, OpenFindsNoBundleWithoutAReadableDictionary) {
  const std::map<std::string, std::function<void(const fs::path&)>> cases = {
      {"Missing.app", [](const fs::path&) {}},
      {"Empty.app", [](const fs::path& b) { fs::create_directories(b / "Contents"); }},
      {"Garbage.app",
       [](const fs::path& b) { writeFile(b / "Contents/Info.plist", "not a plist"); }},
      {"Array.app",
       [](const fs::path& b) {
         writeFile(b / "Contents/Info.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
       }},
      {"Folder.app", [](const fs::path& b) { fs::create_directories(b / "Contents/Info.plist"); }},
      // A FIFO would block a plain read forever.
      {"Fifo.app",
       [](const fs::path& b) {
         fs::create_directories(b / "Contents");
         ASSERT_EQ(::mkfifo((b / "Contents/Info.plist").c_str(), 0644), 0);
       }},
      // Root does not open what a user's link points to, a device or another user's file.
      {"Link.app",
       [](const fs::path& b) {
         makeBundle(b.parent_path() / "Real.app", "com.example.real");
         fs::create_directories(b / "Contents");
         fs::create_symlink(b.parent_path() / "Real.app/Contents/Info.plist",
                            b / "Contents/Info.plist");
       }},
      // Far past any real one: refused before it is read and parsed.
      {"Huge.app",
       [](const fs::path& b) {
         writeFile(b / "Contents/Info.plist",
                   xmlPlist({{"CFBundleIdentifier", "com.example.huge"},
                             {"Padding", std::string(300 * 1024, 'x')}}));
       }},
  };
  for (const auto& [name, make] : cases) {
    make(dir / name);
    EXPECT_EQ(reader->open(dir / name), std::nullopt) << name;
  }
}

// resolve must follow links before it applies "..", and must also cope with a path whose tail does
// not exist.
TEST_F(ApplicationBundleTest, ResolveFollowsEveryLinkAndDropsDots) {
  fs::create_directories(dir / "real/inner");
  fs::create_directory_symlink(dir / "real", dir / "first");
  fs::create_directory_symlink("first", dir / "second");  // relative, and a chain
  // A relative target counts from the folder that holds the link, so real/up leads to
  // real/../real/inner, which is real/inner.
  fs::create_directory_symlink("../real/inner", dir / "real/up");
  // The temporary directory may itself be reached through a link, so the expected paths start from
  // its canonical form; otherwise the comparison could fail on such a system.
  const fs::path real = fs::canonical(dir.path()) / "real";
  // In the first case second leads to first, first leads to real, and the result is real/inner.
  // Once a component is missing there is no link left to follow, so missing/tail.app is kept as
  // written and missing/.. cancels out.
  const std::pair<fs::path, fs::path> cases[] = {
      {dir / "second/inner", real / "inner"},
      {dir / "second/./inner/../inner", real / "inner"},
      {dir / "first/up", real / "inner"},
      {dir / "second/inner/..", real},
      {dir / "second/missing/tail.app", real / "missing/tail.app"},
      {dir / "second/missing/../inner", real / "inner"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(reader->resolve(path), expected) << path;
}

TEST_F(ApplicationBundleTest, ExecutableFileIsARegularFileWithAnExecuteBit) {
  writeExecutable(dir / "all", fs::perms(0755));
  writeExecutable(dir / "owner", fs::perms(0700));
  // Mode 0601 gives execute permission to others alone, not to the owner. It still counts, so the
  // rule is that one of the execute bits is set, not that the owner may run the file.
  writeExecutable(dir / "others", fs::perms(0601));
  writeExecutable(dir / "plain", fs::perms(0644));
  fs::create_directories(dir / "folder");
  // A link is judged by its target, so this one passes and the dangling one below does not.
  fs::create_symlink(dir / "all", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  const std::pair<std::string, bool> cases[] = {
      {"all", true},     {"owner", true}, {"others", true},    {"plain", false},
      {"folder", false}, {"link", true},  {"dangling", false}, {"missing", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(reader->isExecutableFile(dir / name), expected) << name;
  }
}

// One application entry on disk; `make` builds the files and returns the entry to check.
struct AvailabilityCase {
  // Also becomes the suffix of the test name, so it must be unique in the suite and use only
  // letters and digits.
  std::string name;
  // Receives the test's temporary directory. Its files must be complete when it returns, since the
  // check follows at once.
  std::function<FocusApplication(const fs::path& root)> make;
  bool available;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in failure output; without
// it, it would fall back to the raw bytes of the struct.
void PrintTo(const AvailabilityCase& c, std::ostream* out) {
  *out << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AvailabilityTest : public ApplicationBundleTest,
                         public testing::WithParamInterface<AvailabilityCase> {};

TEST_P(AvailabilityTest, VerifiesTheBundleOnDisk) {
  const FocusApplication application = GetParam().make(dir.path());
  const Result<void> result = FocusApplicationPolicy::verifyAvailable(*reader, {application});
  if (GetParam().available) {
    EXPECT_TRUE(result.has_value()) << result.error().message;
  } else {
    // Stops here on an unexpected success, so error() is read only when there is an error.
    ASSERT_FALSE(result.has_value());
    // Every refusal gives the same message whatever the cause, so a case passes even if a
    // different rule refused it. New cases should therefore differ from a valid bundle in one
    // respect only. The name comes from the entry, not from the disk.
    EXPECT_EQ(result.error(), blockerError(hasMoved(application.name)));
  }
}

// The entry as a user would have stored it. The identifier here is what the one on disk is
// compared with, so cases vary the disk and usually leave this default alone.
FocusApplication writer(const fs::path& bundle, std::string identifier = "com.example.writer") {
  return {std::move(identifier), "Writer", bundle.string()};
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, AvailabilityTest,
    testing::Values(
        AvailabilityCase{"XmlBundle",
                         [](const fs::path& root) {
                           return writer(makeBundle(root / "Writer.app", "com.example.writer"));
                         },
                         true},
        AvailabilityCase{"BinaryBundle",
                         [](const fs::path& root) {
                           return writer(makeBundle(root / "Writer.app", "com.example.writer",
                                                    Format::binary));
                         },
                         true},
        AvailabilityCase{"CapitalExtension",
                         [](const fs::path& root) {
                           // The bundle extension is accepted in capitals, whereas the identifier
                           // must match in case, as IdentifierInOtherCase shows.
                           return writer(makeBundle(root / "Writer.APP", "com.example.writer"));
                         },
                         true},
        AvailabilityCase{"ReachedThroughLinkedFolder",
                         [](const fs::path& root) {
                           makeBundle(root / "real/Writer.app", "com.example.writer");
                           // The link is the parent folder here; in the next case it is the bundle
                           // path itself.
                           fs::create_directory_symlink(root / "real", root / "linked");
                           return writer(root / "linked/Writer.app");
                         },
                         true},
        AvailabilityCase{"ReachedThroughLinkedBundle",
                         [](const fs::path& root) {
                           makeBundle(root / "Writer.app", "com.example.writer");
                           fs::create_directory_symlink(root / "Writer.app", root / "Alias.app");
                           return writer(root / "Alias.app");
                         },
                         true},
        AvailabilityCase{"ExecutableLinkInsideMacOS",
                         [](const fs::path& root) {
                           const fs::path bundle = root / "Writer.app";
                           writeInfoPlist(bundle, {{"CFBundleIdentifier", "com.example.writer"},
                                                   {"CFBundleExecutable", "Main"}});
                           writeExecutable(bundle / "Contents/MacOS/Real");
                           // The target is relative to Contents/MacOS, so the real file stays in
                           // that folder and the link is allowed. The link cases further down
                           // leave the folder and are refused.
                           fs::create_symlink("Real", bundle / "Contents/MacOS/Main");
                           return writer(bundle);
                         },
                         true},
        AvailabilityCase{"Moved",
                         [](const fs::path& root) {
                           makeBundle(root / "Writer.app", "com.example.writer");
                           // The bundle stays intact under its new name, but the entry still holds
                           // the old path, where nothing is left.
                           fs::rename(root / "Writer.app", root / "Elsewhere.app");
                           return writer(root / "Writer.app");
                         },
                         false},
        AvailabilityCase{"FolderWithoutBundle",
                         [](const fs::path& root) {
                           // The name and the folders look right, but there is no Info.plist to
                           // open.
                           fs::create_directories(root / "Writer.app/Contents/MacOS");
                           return writer(root / "Writer.app");
                         },
                         false},
        AvailabilityCase{"OtherIdentifier",
                         [](const fs::path& root) {
                           return writer(makeBundle(root / "Writer.app", "com.example.other"));
                         },
                         false},
        AvailabilityCase{"IdentifierInOtherCase",
                         [](const fs::path& root) {
                           // Differs from the entry only in the capital W, so identifiers are
                           // compared exactly.
                           return writer(makeBundle(root / "Writer.app", "com.example.Writer"));
                         },
                         false},
        AvailabilityCase{"NoIdentifier",
                         [](const fs::path& root) {
                           writeInfoPlist(root / "Writer.app", {{"CFBundleExecutable", "Main"}});
                           writeExecutable(root / "Writer.app/Contents/MacOS/Main");
                           return writer(root / "Writer.app");
                         },
                         false},
        AvailabilityCase{
            "NoExecutableKey",
            [](const fs::path& root) {
              // Without the key there is no executable to look for, even though the identifier
              // matches.
              writeInfoPlist(root / "Writer.app", {{"CFBundleIdentifier", "com.example.writer"}});
              return writer(root / "Writer.app");
            },
            false},
        AvailabilityCase{"ExecutableMissing",
                         [](const fs::path& root) {
                           const fs::path bundle =
                               makeBundle(root / "Writer.app", "com.example.writer");
                           // The plist still names Main, so the check has to look at the file and
                           // not just at the key.
                           fs::remove(bundle / "Contents/MacOS/Main");
                           return writer(bundle);
                         },
                         false},
        AvailabilityCase{"ExecutableWithoutExecuteBit",
                         [](const fs::path& root) {
                           const fs::path bundle =
                               makeBundle(root / "Writer.app", "com.example.writer");
                           fs::permissions(bundle / "Contents/MacOS/Main", fs::perms(0644));
                           return writer(bundle);
                         },
                         false},
        AvailabilityCase{"ExecutableIsAFolder",
                         [](const fs::path& root) {
                           const fs::path bundle =
                               makeBundle(root / "Writer.app", "com.example.writer");
                           fs::remove(bundle / "Contents/MacOS/Main");
                           fs::create_directories(bundle / "Contents/MacOS/Main");
                           // A folder with mode 0755 has execute bits, so looking at the mode
                           // alone would accept it; it must also be a regular file.
                           fs::permissions(bundle / "Contents/MacOS/Main", fs::perms(0755));
                           return writer(bundle);
                         },
                         false},
        AvailabilityCase{"ExecutableLinkLeavesTheBundle",
                         [](const fs::path& root) {
                           const fs::path bundle = root / "Writer.app";
                           writeInfoPlist(bundle, {{"CFBundleIdentifier", "com.example.writer"},
                                                   {"CFBundleExecutable", "Main"}});
                           // This file would pass as an executable by itself. What fails the case
                           // is that the resolved path lies outside the bundle.
                           writeExecutable(root / "outside/Main");
                           fs::create_directories(bundle / "Contents/MacOS");
                           fs::create_symlink(root / "outside/Main",
                                              bundle / "Contents/MacOS/Main");
                           return writer(bundle);
                         },
                         false},
        AvailabilityCase{"ExecutableLinkIntoOwnResources",
                         [](const fs::path& root) {
                           const fs::path bundle = root / "Writer.app";
                           writeInfoPlist(bundle, {{"CFBundleIdentifier", "com.example.writer"},
                                                   {"CFBundleExecutable", "Main"}});
                           // The target stays inside the bundle but outside Contents/MacOS, so the
                           // limit is that folder and not the bundle as a whole.
                           writeExecutable(bundle / "Contents/Resources/Main");
                           fs::create_directories(bundle / "Contents/MacOS");
                           fs::create_symlink("../Resources/Main", bundle / "Contents/MacOS/Main");
                           return writer(bundle);
                         },
                         false},
        AvailabilityCase{"ExecutableNameClimbsOut",
                         [](const fs::path& root) {
                           const fs::path bundle = root / "Writer.app";
                           // Joined to Contents/MacOS, this name leads to Contents/Resources/Main,
                           // which exists and is executable. No link is involved, so the climb is
                           // in the name itself.
                           writeInfoPlist(bundle, {{"CFBundleIdentifier", "com.example.writer"},
                                                   {"CFBundleExecutable", "../Resources/Main"}});
                           writeExecutable(bundle / "Contents/Resources/Main");
                           // The folder has to exist for the system to walk through "..". Without
                           // it the lookup would fail as a missing file and the case would no
                           // longer test the climb.
                           fs::create_directories(bundle / "Contents/MacOS");
                           return writer(bundle);
                         },
                         false},
        AvailabilityCase{"ExecutableNameIsAbsolute",
                         [](const fs::path& root) {
                           const fs::path bundle = root / "Writer.app";
                           writeExecutable(root / "tool");
                           // Joining an absolute path with the / operator of std::filesystem
                           // discards the left side, so a plain join would give root/tool, an
                           // executable file outside the bundle.
                           writeInfoPlist(bundle,
                                          {{"CFBundleIdentifier", "com.example.writer"},
                                           {"CFBundleExecutable", (root / "tool").string()}});
                           return writer(bundle);
                         },
                         false},
        AvailabilityCase{"NestedInsideCompanionApp",
                         [](const fs::path& root) {
                           // The inner bundle is valid and matches its entry; the enclosing bundle
                           // is what makes it unavailable.
                           makeBundle(root / "Kolvex.app", "com.orvane.kolvexapp");
                           return writer(makeBundle(root / "Kolvex.app/Contents/Helpers/Writer.app",
                                                    "com.example.writer"));
                         },
                         false},
        AvailabilityCase{
            "LinkIntoCompanionApp",
            [](const fs::path& root) {
              makeBundle(root / "Kolvex.app", "com.orvane.kolvexapp");
              makeBundle(root / "Kolvex.app/Contents/Helpers/Writer.app", "com.example.writer");
              // The path in the entry does not mention Kolvex.app, so the enclosing bundle only
              // shows after the link is resolved.
              fs::create_directory_symlink(root / "Kolvex.app/Contents/Helpers/Writer.app",
                                           root / "Writer.app");
              return writer(root / "Writer.app");
            },
            false},
        AvailabilityCase{
            "ProtectedIdentifierInOtherCaseOnDisk",
            [](const fs::path& root) {
              // The disk has "finder" and the entry "Finder", so the two differ in one letter's
              // case. The display name stays "Writer", which is the name the message must show.
              makeBundle(root / "Finder.app", "com.apple.finder");
              return FocusApplication{"com.apple.Finder", "Writer", (root / "Finder.app").string()};
            },
            false}),
    [](const auto& info) { return info.param.name; });

// Protection depends on where a path really leads, so an ordinary identifier does not clear a
// bundle that sits inside a protected one.
TEST_F(ApplicationBundleTest, ProtectionFollowsLinksAndEnclosingBundles) {
  makeBundle(dir / "Kolvex.app", "com.orvane.kolvexapp", Format::binary);
  makeBundle(dir / "Kolvex.app/Contents/Helpers/Inner.app", "com.example.inner");
  makeBundle(dir / "Writer.app", "com.example.writer");
  fs::create_directory_symlink(dir / "Kolvex.app", dir / "Shortcut.app");
  // This link has no .app in its name and points below the bundle's top folder, so
  // plain/Helpers/Inner.app reveals Kolvex.app only once resolved.
  fs::create_directory_symlink(dir / "Kolvex.app/Contents", dir / "plain");
  // The paths may name a bundle, a file inside one, or go through "..". A path with nothing behind
  // it is not protected; verifyAvailable refuses such an entry separately, as the Moved case
  // shows.
  const std::pair<fs::path, bool> cases[] = {
      {dir / "Kolvex.app", true},
      {dir / "Kolvex.app/Contents/Helpers/Inner.app", true},
      {dir / "Kolvex.app/Contents/MacOS/Main", true},
      {dir / "Shortcut.app", true},
      {dir / "plain/Helpers/Inner.app", true},
      {dir / "Writer.app/../Kolvex.app", true},
      {dir / "Writer.app", false},
      {dir / "Writer.app/Contents/MacOS/Main", false},
      {dir / "Missing.app", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(FocusApplicationPolicy::isProtected(*reader, path), expected) << path;
  }
}

}  // namespace
}  // namespace kolvex
