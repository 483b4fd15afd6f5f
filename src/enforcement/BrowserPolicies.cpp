#include "enforcement/BrowserPolicies.hpp"

#include <algorithm>
#include <optional>

#include "enforcement/BrowserPolicyRecord.hpp"
#include "enforcement/BrowserPolicyText.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAdministratorFileLimit = 256 * 1024;
constexpr std::uint32_t kPolicyMode = 0644;
constexpr std::uint32_t kFolderMode = 0755;
constexpr std::uint32_t kRecordMode = 0600;
// Every original with room to spare: a record past this was not written by the service.
constexpr std::size_t kRecordLimit = 16 * 1024 * 1024;

void warn(const platform::Platform& platform, const std::string& message) {
  if (platform.log) platform.log->write(platform::Severity::warning, message);
}

bool installed(const platform::Platform& platform, const std::vector<fs::path>& markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](const fs::path& marker) { return platform.files->exists(marker); });
}

std::vector<fs::path> policyTargets(const platform::Paths& paths) {
  std::vector<fs::path> targets;
  for (const auto& browser : paths.chromiumPolicies)
    targets.push_back(browser.folder / kChromiumPolicyFileName);
  if (!paths.firefoxPolicies.empty()) targets.push_back(paths.firefoxPolicies);
  if (!paths.firefoxEsrPreferences.folder.empty())
    targets.push_back(paths.firefoxEsrPreferences.folder / kFirefoxEsrPreferenceFileName);
  return targets;
}

// A record naming anything but the policy files and their folders was not written by this
// service, and nothing is written or removed for it.
bool namesOnlyTargets(const platform::Paths& paths, const BrowserPolicyRecord& record) {
  const auto targets = policyTargets(paths);
  const auto isTarget = [&](const fs::path& file) {
    return std::find(targets.begin(), targets.end(), file) != targets.end();
  };
  const auto isTargetFolder = [&](const fs::path& folder) {
    return std::any_of(targets.begin(), targets.end(), [&](const fs::path& target) {
      for (fs::path above = target.parent_path(); above != above.root_path();
           above = above.parent_path())
        if (above == folder) return true;
      return false;
    });
  };
  return std::all_of(record.files.begin(), record.files.end(),
                     [&](const WrittenPolicy& written) { return isTarget(written.file); }) &&
         std::all_of(record.createdDirectories.begin(), record.createdDirectories.end(),
                     isTargetFolder);
}

bool isPrivateDirectory(const platform::FileAttributes& attributes) {
  return attributes.type == platform::FileType::directory && attributes.owner == 0 &&
         attributes.mode == 0700;
}

Result<std::optional<BrowserPolicyRecord>> loadRecord(const platform::Platform& platform) {
  const auto file = browserPolicyRecordFile(platform.paths);
  if (!platform.files->exists(file)) return std::optional<BrowserPolicyRecord>();
  auto attributes = platform.files->attributes(platform.paths.stateDirectory);
  if (!attributes) return fail(attributes.error());
  if (!isPrivateDirectory(*attributes))
    return fail(blockerError("The blocker's state directory has unsafe permissions."));
  auto found = platform.protectedFiles->read(file, kRecordLimit);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<BrowserPolicyRecord>();
  auto record = decodeBrowserPolicyRecord((*found)->bytes);
  if (!record) return fail(record.error());
  if (!namesOnlyTargets(platform.paths, *record))
    return fail(Error{"JSON", 1, "The browser policy record names files of no browser."});
  return std::optional<BrowserPolicyRecord>(std::move(*record));
}

// Written and removed like the policy files themselves: atomically, durably, no link followed.
Result<void> saveRecord(const platform::Platform& platform, const BrowserPolicyRecord& record) {
  return platform.protectedFiles->write(browserPolicyRecordFile(platform.paths),
                                        encodeBrowserPolicyRecord(record), kRecordMode, 0, 0);
}

Result<void> removeRecord(const platform::Platform& platform) {
  return platform.protectedFiles->remove(browserPolicyRecordFile(platform.paths));
}

const WrittenPolicy* recorded(const std::optional<BrowserPolicyRecord>& record,
                              const fs::path& file) {
  if (!record) return nullptr;
  for (const auto& written : record->files)
    if (written.file == file) return &written;
  return nullptr;
}

// Adds the folders of `folder` still to be made to `record`; false when one that exists is not
// a safe folder, and the browser is then left alone.
bool planFolders(const platform::Platform& platform, const fs::path& folder,
                 BrowserPolicyRecord& record) {
  auto missing = platform.protectedFiles->missingDirectories(folder);
  if (!missing) {
    warn(platform,
         "Browser policies not written to " + folder.string() + ": " + missing.error().message);
    return false;
  }
  for (const auto& directory : *missing) {
    auto& created = record.createdDirectories;
    if (std::find(created.begin(), created.end(), directory) == created.end())
      created.push_back(directory);
  }
  return true;
}

void planFirefox(const platform::Platform& platform,
                 const std::optional<BrowserPolicyRecord>& earlier, BrowserPolicyRecord& record) {
  const auto& file = platform.paths.firefoxPolicies;
  if (file.empty() || !installed(platform, platform.paths.firefoxInstalledWhen)) return;
  std::optional<platform::FoundFile> original;
  if (const auto* known = recorded(earlier, file)) {
    // The file there now may be the service's own from the earlier process.
    original = known->original;
  } else {
    auto found = platform.protectedFiles->read(file, kAdministratorFileLimit);
    if (!found) {
      warn(platform, "Firefox's policies are left alone: " + found.error().message);
      return;
    }
    original = std::move(*found);
  }
  if (!planFolders(platform, file.parent_path(), record)) return;
  auto merge = mergeFirefoxPolicies(original ? std::optional<std::string_view>(original->bytes)
                                             : std::nullopt);
  if (merge.administratorTextIgnored)
    warn(platform, file.string() +
                       " is not a policy file Firefox can read; it is kept and put back at the "
                       "end of the block.");
  record.files.push_back({file, std::move(merge.text), std::move(original)});
}

// A folder is always shorter than the folders in it: made in this order, removed in reverse.
void sortOutermostFirst(BrowserPolicyRecord& record) {
  std::stable_sort(
      record.createdDirectories.begin(), record.createdDirectories.end(),
      [](const fs::path& a, const fs::path& b) { return a.string().size() < b.string().size(); });
}

BrowserPolicyRecord plannedRecord(const platform::Platform& platform,
                                  const std::vector<std::string>& domains,
                                  const std::optional<BrowserPolicyRecord>& earlier) {
  BrowserPolicyRecord record;
  for (const auto& browser : platform.paths.chromiumPolicies) {
    if (!installed(platform, browser.installedWhen)) continue;
    if (!planFolders(platform, browser.folder, record)) continue;
    record.files.push_back(
        {browser.folder / kChromiumPolicyFileName, chromiumPolicyText(domains), std::nullopt});
  }
  planFirefox(platform, earlier, record);
  if (const auto& esr = platform.paths.firefoxEsrPreferences;
      !esr.folder.empty() && installed(platform, esr.installedWhen) &&
      planFolders(platform, esr.folder, record))
    record.files.push_back(
        {esr.folder / kFirefoxEsrPreferenceFileName, firefoxEsrPreferenceText(), std::nullopt});
  if (earlier) {
    // Whatever the earlier process wrote stays recorded until the block ends.
    for (const auto& written : earlier->files)
      if (!recorded(record, written.file)) record.files.push_back(written);
    for (const auto& directory : earlier->createdDirectories)
      if (std::find(record.createdDirectories.begin(), record.createdDirectories.end(),
                    directory) == record.createdDirectories.end())
        record.createdDirectories.push_back(directory);
  }
  sortOutermostFirst(record);
  return record;
}

Result<void> writePolicy(const platform::Platform& platform, const WrittenPolicy& written) {
  return platform.protectedFiles->write(written.file, written.bytes, kPolicyMode, 0, 0);
}

bool isIntact(const platform::Platform& platform, const WrittenPolicy& written) {
  auto found = platform.protectedFiles->read(written.file, written.bytes.size());
  return found && *found && (*found)->bytes == written.bytes && (*found)->mode == kPolicyMode &&
         (*found)->owner == 0;
}

// A file that already holds what it should is left as it is: Firefox reads its file only when
// it starts, and the file's time tells a client whether a running Firefox has read it.
Result<void> writeRecorded(const platform::Platform& platform, const BrowserPolicyRecord& record) {
  for (const auto& directory : record.createdDirectories)
    if (auto created = platform.protectedFiles->createDirectory(directory, kFolderMode); !created)
      return created;
  for (const auto& written : record.files) {
    if (isIntact(platform, written)) continue;
    if (auto done = writePolicy(platform, written); !done) return done;
  }
  return {};
}

Result<void> putBack(const platform::Platform& platform, const WrittenPolicy& written) {
  if (!written.original) return platform.protectedFiles->remove(written.file);
  const auto& original = *written.original;
  return platform.protectedFiles->write(written.file, original.bytes, original.mode, original.owner,
                                        original.group);
}

}  // namespace

fs::path browserPolicyRecordFile(const platform::Paths& paths) {
  return paths.stateDirectory / "browsers.json";
}

Result<void> applyBrowserPolicies(const platform::Platform& platform,
                                  const std::vector<std::string>& domains) {
  if (!platform.protectedFiles) return {};
  auto earlier = loadRecord(platform);
  if (!earlier) return fail(earlier.error());
  const auto record = plannedRecord(platform, domains, *earlier);
  if (record.files.empty() && !*earlier) return {};
  if (auto saved = saveRecord(platform, record); !saved) return saved;
  return writeRecorded(platform, record);
}

Result<void> releaseBrowserPolicies(const platform::Platform& platform) {
  if (!platform.protectedFiles) return {};
  auto record = loadRecord(platform);
  if (!record) return fail(record.error());
  if (!*record) return {};
  Result<void> first;
  const auto keepFirst = [&first](Result<void> step) {
    if (!step && first) first = std::move(step);
  };
  for (const auto& written : (*record)->files) keepFirst(putBack(platform, written));
  const auto& created = (*record)->createdDirectories;
  for (auto directory = created.rbegin(); directory != created.rend(); ++directory)
    keepFirst(platform.protectedFiles->removeEmptyDirectory(*directory));
  if (!first) return first;
  return removeRecord(platform);
}

bool browserPoliciesIntact(const platform::Platform& platform) {
  if (!platform.protectedFiles) return true;
  auto record = loadRecord(platform);
  if (!record) return false;
  if (!*record) return true;
  return std::all_of((*record)->files.begin(), (*record)->files.end(),
                     [&](const WrittenPolicy& written) { return isIntact(platform, written); });
}

std::vector<fs::path> recordedBrowserPolicyFiles(const platform::Platform& platform) {
  std::vector<fs::path> files;
  if (!platform.protectedFiles) return files;
  auto record = loadRecord(platform);
  if (!record || !*record) return files;
  for (const auto& written : (*record)->files) files.push_back(written.file);
  return files;
}

Result<void> repairBrowserPolicies(const platform::Platform& platform) {
  if (!platform.protectedFiles) return {};
  auto loaded = loadRecord(platform);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return {};
  BrowserPolicyRecord record = std::move(**loaded);
  std::vector<WrittenPolicy> broken;
  for (const auto& written : record.files)
    if (!isIntact(platform, written)) broken.push_back(written);
  if (broken.empty()) return {};
  // Folders made again are recorded first, so that the end of the block removes them too.
  const auto folders = record.createdDirectories.size();
  for (const auto& written : broken)
    if (!planFolders(platform, written.file.parent_path(), record))
      return fail(blockerError("A browser policy folder is not root's alone: " +
                               written.file.parent_path().string()));
  if (record.createdDirectories.size() != folders) {
    sortOutermostFirst(record);
    if (auto saved = saveRecord(platform, record); !saved) return saved;
  }
  for (const auto& directory : record.createdDirectories)
    if (auto created = platform.protectedFiles->createDirectory(directory, kFolderMode); !created)
      return created;
  for (const auto& written : broken)
    if (auto done = writePolicy(platform, written); !done) return done;
  return {};
}

}  // namespace kolvex
