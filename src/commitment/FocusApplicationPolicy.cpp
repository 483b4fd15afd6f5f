#include "commitment/FocusApplicationPolicy.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "commitment/DesktopApplication.hpp"
#include "commitment/SharedPrograms.hpp"
#include "common/Utf8.hpp"

namespace kolvex::FocusApplicationPolicy {

namespace {

using FocusBlocklist::BlocklistError;

constexpr std::size_t kMaxApplications = 50;
constexpr const char* kCannotBeBlocked =
    " can't be blocked. Kolvex and essential system controls stay available.";
constexpr std::size_t kMaxIdentifierBytes = 255;
constexpr std::size_t kMaxNameCharacters = 200;
constexpr std::size_t kMaxPathBytes = 4096;

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string lowerCased(std::string_view text) {
  std::string out;
  unicode(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The canonical decomposition, so that canonically equivalent texts give the same key.
std::string canonicalKey(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  nfd->normalize(unicode(text), status).toUTF8String(out);
  return U_SUCCESS(status) ? out : std::string(text);
}

// Counts user-perceived characters, stopping early once the count passes `limit`.
std::size_t graphemeCount(std::string_view text, std::size_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without break data, code points are the closest count available.
  if (U_FAILURE(status)) return static_cast<std::size_t>(unicode(text).countChar32());
  const icu::UnicodeString string = unicode(text);
  characters->setText(string);
  std::size_t count = 0;
  characters->first();
  while (count <= limit && characters->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The extension of the last component, lower-cased; a name that only begins with a dot has none.
bool hasAppExtension(std::string_view path) {
  const std::string_view trimmed = withoutTrailingSlashes(path);
  const std::string_view name = trimmed.substr(trimmed.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return lowerCased(name.substr(dot + 1)) == "app";
}

bool isIdentifierByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool isWellFormedIdentifier(std::string_view identifier) {
  return !identifier.empty() && identifier.size() <= kMaxIdentifierBytes &&
         std::all_of(identifier.begin(), identifier.end(), isIdentifierByte);
}

constexpr const char* kUnavailable =
    " has moved or isn't an available app. Choose it again before starting.";

enum class Verdict { blockable, cannotBeBlocked, unavailable };

bool hasAcceptableName(const FocusApplication& application) {
  return !application.name.empty() &&
         graphemeCount(application.name, kMaxNameCharacters) <= kMaxNameCharacters;
}

// The rules of one desktop entry on its own. Only a protected application can't be blocked;
// any other fault means the entry the client names is not an application the desktop shows.
Verdict desktopEntryVerdict(const FocusApplication& application,
                            const std::vector<std::filesystem::path>& directories) {
  if (protectedBundleIdentifiers().contains(application.bundleIdentifier)) {
    return Verdict::cannotBeBlocked;
  }
  const std::string_view path = application.path;
  const bool wellFormed = DesktopApplication::isDesktopFileId(application.bundleIdentifier) &&
                          hasAcceptableName(application) && path.size() <= kMaxPathBytes &&
                          path.starts_with('/') && DesktopApplication::liesIn(path, directories);
  return wellFormed ? Verdict::blockable : Verdict::unavailable;
}

// The rules of one bundle on its own, in the order they are applied.
bool isBlockableBundle(const FocusApplication& application) {
  if (!isWellFormedIdentifier(application.bundleIdentifier)) return false;
  if (!hasAcceptableName(application)) return false;
  const std::string_view path = application.path;
  if (path.size() > kMaxPathBytes || !path.starts_with('/')) return false;
  if (!hasAppExtension(path)) return false;
  if (protectedBundleIdentifiers().contains(application.bundleIdentifier)) return false;
  // Lexically only: a symbolic link into a protected location is caught by verifyAvailable.
  return !isProtectedLocation(std::filesystem::path(path).lexically_normal().string());
}

Verdict verdictOf(const FocusApplication& application,
                  const std::vector<std::filesystem::path>& desktopDirectories) {
  if (DesktopApplication::hasDesktopExtension(application.path)) {
    return desktopEntryVerdict(application, desktopDirectories);
  }
  return isBlockableBundle(application) ? Verdict::blockable : Verdict::cannotBeBlocked;
}

bool hasRepeatedIdentifier(const std::vector<FocusApplication>& applications) {
  std::unordered_set<std::string> seen;
  for (const FocusApplication& application : applications) {
    if (!seen.insert(canonicalKey(application.bundleIdentifier)).second) return true;
  }
  return false;
}

BlocklistError refusal(std::string message) {
  return BlocklistError{BlocklistError::Kind::applications, std::move(message)};
}

enum class Availability { available, moved, protectedProgram, sharedProgram };

bool isProtectedTarget(const DesktopApplication::Target& target) {
  const auto protectedFile = [](const std::optional<std::filesystem::path>& file) {
    return file && SharedPrograms::isProtected(file->string());
  };
  return (target.flatpakId && protectedBundleIdentifiers().contains(*target.flatpakId)) ||
         protectedFile(target.runs) || protectedFile(target.script);
}

Availability desktopAvailability(const platform::DesktopEntryReader& reader, std::uint32_t user,
                                 const FocusApplication& application,
                                 std::optional<std::vector<platform::DesktopEntry>>& catalogue) {
  const auto entry = reader.read(application.path, user);
  if (!entry || entry->hidden || entry->desktopId != application.bundleIdentifier) {
    return Availability::moved;
  }
  const auto target = DesktopApplication::targetOf(reader, *entry, user);
  if (!target) return Availability::moved;
  if (isProtectedTarget(*target)) return Availability::protectedProgram;
  if (target->program && !catalogue) catalogue = reader.catalogue(user);
  if (target->program &&
      DesktopApplication::isSharedWithOthers(reader, *catalogue, *target, user)) {
    return Availability::sharedProgram;
  }
  return Availability::available;
}

bool isAvailable(const platform::BundleReader& bundles, const FocusApplication& application) {
  const std::filesystem::path location = bundles.resolve(application.path);
  if (isProtected(bundles, location)) return false;
  const std::optional<platform::Bundle> bundle = bundles.open(location);
  if (!bundle || !bundle->identifier ||
      !canonicallyEqual(*bundle->identifier, application.bundleIdentifier)) {
    return false;
  }
  if (!bundle->executable) return false;
  // Resolving also drops ".." so that an executable name like "../../x" cannot pass the prefix
  // test while pointing outside the bundle.
  const std::filesystem::path executable = bundles.resolve(*bundle->executable);
  const std::string executableFolder = (location / "Contents" / "MacOS" / "").string();
  if (!executable.string().starts_with(executableFolder)) return false;
  return bundles.isExecutableFile(executable);
}

}  // namespace

bool isProtectedLocation(std::string_view path) {
  return SharedPrograms::isProtectedFolder(path);
}

std::expected<void, BlocklistError> validate(
    const std::vector<FocusApplication>& applications,
    const std::vector<std::filesystem::path>& desktopDirectories) {
  if (applications.size() > kMaxApplications || hasRepeatedIdentifier(applications)) {
    return std::unexpected(refusal("Choose at most 50 different apps."));
  }
  for (const FocusApplication& application : applications) {
    const Verdict verdict = verdictOf(application, desktopDirectories);
    if (verdict == Verdict::blockable) continue;
    const char* reason = verdict == Verdict::cannotBeBlocked ? kCannotBeBlocked : kUnavailable;
    return std::unexpected(refusal("\u201C" + application.name + "\u201D" + reason));
  }
  return {};
}

bool isProtected(const platform::BundleReader& bundles, const std::filesystem::path& location) {
  std::filesystem::path current(withoutTrailingSlashes(bundles.resolve(location).string()));
  // Walks up to the root; a relative path ends when nothing is left to remove.
  while (!current.empty() && current != current.root_path()) {
    const std::string text = current.string();
    if (hasAppExtension(text)) {
      const std::optional<platform::Bundle> bundle = bundles.open(current);
      const std::string identifier = bundle ? bundle->identifier.value_or("") : "";
      if (protectedBundleIdentifiers().contains(identifier) || isProtectedLocation(text)) {
        return true;
      }
    }
    std::filesystem::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  return false;
}

Result<void> verifyAvailable(const platform::BundleReader& bundles,
                             const std::vector<FocusApplication>& applications) {
  return verifyAvailable(bundles, nullptr, 0, applications);
}

Result<void> verifyAvailable(const platform::BundleReader& bundles,
                             const platform::DesktopEntryReader* desktopEntries, std::uint32_t user,
                             const std::vector<FocusApplication>& applications) {
  const auto directories = desktopEntries != nullptr ? desktopEntries->applicationDirectories(user)
                                                     : std::vector<std::filesystem::path>{};
  if (auto valid = validate(applications, directories); !valid) {
    return fail(valid.error().toError());
  }
  // Read once, and only when an entry names a program of its own.
  std::optional<std::vector<platform::DesktopEntry>> catalogue;
  for (const FocusApplication& application : applications) {
    const Availability availability =
        !DesktopApplication::hasDesktopExtension(application.path)
            ? (isAvailable(bundles, application) ? Availability::available : Availability::moved)
        : desktopEntries != nullptr
            ? desktopAvailability(*desktopEntries, user, application, catalogue)
            : Availability::moved;
    const std::string name = "\u201C" + application.name + "\u201D";
    switch (availability) {
      case Availability::available:
        continue;
      case Availability::protectedProgram:
        return fail(blockerError(name + kCannotBeBlocked));
      case Availability::sharedProgram:
        return fail(blockerError(name + " runs in a program that other apps share, such as a web "
                                        "browser. Block its website instead."));
      case Availability::moved:
        break;
    }
    return fail(blockerError(name + kUnavailable));
  }
  return {};
}

}  // namespace kolvex::FocusApplicationPolicy
