#include "client/BlocklistStore.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "client/BlocklistFileName.hpp"
#include "client/ServiceRequests.hpp"
#include "client/UserFiles.hpp"
#include "commitment/JsonMembers.hpp"
#include "common/Json.hpp"
#include "platform/system/RegularFile.hpp"

namespace kolvex::client {
namespace {

using nlohmann::json;

// A saved list names at most 100 websites and 50 applications: far below this.
constexpr std::size_t kLargestListFile = 1u << 20;

std::string quote(const std::string& text) {
  return "\u201C" + text + "\u201D";
}

Result<std::string> fileNameOf(const std::string& name) {
  // Tested first because blocklistFileName() gives nothing both for an empty name and for one too
  // long; after this, nothing can only mean too long.
  if (name.empty()) return fail(clientError("Give the blocklist a name."));
  auto fileName = blocklistFileName(name);
  if (!fileName)
    return fail(clientError("The name " + quote(name) + " is too long. Choose a shorter name."));
  return *fileName;
}

std::string toJsonText(const SavedBlocklist& list) {
  // A commitment that only carries the applications, so they are written by the same code, and in
  // the same form, as in a real commitment. Nothing else of it reaches the file.
  FocusCommitment carrier;
  carrier.applications = list.applications;
  const json object{{"name", list.name},
                    {"websites", list.websites},
                    {"applications", commitmentToJson(carrier)["applications"]}};
  // Bytes that aren't valid UTF-8 are replaced, where the default handler would throw.
  return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Applications in the form a commitment holds them, read by the commitment's own reader.
Result<std::vector<FocusApplication>> applicationsFrom(const json& object) {
  auto applications = member(object, "applications");
  if (!applications) return fail(applications.error());
  // The ID, domains and end are fillers that make up a whole commitment; only the applications are
  // taken from the result.
  auto carrier = commitmentFromJson(
      json{{"id", ""}, {"domains", json::array()}, {"until", 0}, {"applications", **applications}});
  if (!carrier) return fail(carrier.error());
  return std::move(carrier->applications);
}

Result<SavedBlocklist> fromJsonText(const std::string& text, const std::string& fileName) {
  const Result<json> parsed = parseJson(text);
  if (!parsed) return fail(jsonError("it is not JSON"));
  const json& object = *parsed;
  if (!object.is_object()) return fail(jsonError("it is not a JSON object"));
  SavedBlocklist list;
  auto name = stringMember(object, "name");
  if (!name) return fail(name.error());
  // The name decides the file, so a file under another name would be shadowed or overwritten.
  if (blocklistFileName(*name) != fileName) {
    return fail(jsonError("the name inside, " + quote(*name) + ", does not match the file name"));
  }
  auto websites = stringArrayMember(object, "websites");
  if (!websites) return fail(websites.error());
  auto applications = applicationsFrom(object);
  if (!applications) return fail(applications.error());
  return SavedBlocklist{std::move(*name), std::move(*websites), std::move(*applications)};
}

Result<SavedBlocklist> readList(const std::filesystem::path& file) {
  auto text = platform::readRegularFile(file, kLargestListFile);
  if (!text) return fail(text.error());
  return fromJsonText(text->bytes, file.filename().string());
}

// Does more than word the problem: it moves the damaged file aside, so loading can change the
// folder. If the move fails, the text says the file was left in place.
std::string damagedProblem(const std::filesystem::path& file, const Error& why) {
  const std::string opening = "The saved blocklist " + quote(file.filename().string()) +
                              " can't be read (" + why.message + ")";
  const auto aside = moveAside(file);
  if (!aside) {
    return opening + " and can't be moved aside (" + aside.error().message +
           "). It was left as it is.";
  }
  return opening + ". It was kept as " + quote(aside->string()) + ".";
}

bool isListFile(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  // Names that begin with a dot are the store's temporary files, which may be half written.
  return !name.starts_with('.') && name.ends_with(".json");
}

}  // namespace

BlocklistStore::BlocklistStore(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

std::filesystem::path BlocklistStore::defaultDirectory(const Environment& environment) {
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME. With neither, the path is empty,
  // which save() refuses.
  if (const auto config = environment("XDG_CONFIG_HOME");
      config && std::filesystem::path(*config).is_absolute()) {
    return std::filesystem::path(*config) / "kolvex";
  }
  if (const auto home = environment("HOME"))
    return std::filesystem::path(*home) / ".config" / "kolvex";
  return {};
}

BlocklistStore::Listing BlocklistStore::load() const {
  Listing listing;
  std::error_code error;
  std::filesystem::directory_iterator entries(directory_, error);
  if (error) {
    // A folder that doesn't exist yet just means nothing was saved, so it gives an empty listing
    // without a problem.
    if (error != std::errc::no_such_file_or_directory) {
      listing.problems.push_back("The saved blocklists in " + quote(directory_.string()) +
                                 " can't be read (" + error.message() + ").");
    }
    return listing;
  }
  for (const auto& entry : entries) {
    if (!isListFile(entry.path())) continue;
    auto list = readList(entry.path());
    if (list)
      listing.lists.push_back(std::move(*list));
    else
      listing.problems.push_back(damagedProblem(entry.path(), list.error()));
  }
  // Directory order is arbitrary, so the lists are sorted by name, byte by byte: "Zoo" comes
  // before "apple".
  std::sort(listing.lists.begin(), listing.lists.end(),
            [](const SavedBlocklist& a, const SavedBlocklist& b) { return a.name < b.name; });
  return listing;
}

Result<void> BlocklistStore::save(const SavedBlocklist& list) const {
  auto fileName = fileNameOf(list.name);
  if (!fileName) return fail(fileName.error());
  if (directory_.empty()) {
    return fail(clientError("Blocklists can't be saved: neither XDG_CONFIG_HOME nor HOME is set."));
  }
  // Both steps sit in one lambda so that either failure gets the same message below. The last
  // argument lets the write replace an existing list of that name; rename() passes false.
  const auto stored = [&]() -> Result<void> {
    if (auto created = createPrivateDirectories(directory_); !created) return created;
    return writeFileAtomically(directory_, *fileName, toJsonText(list), true);
  }();
  if (!stored) {
    return fail(clientError("The blocklist " + quote(list.name) + " can't be saved (" +
                            stored.error().message + ")."));
  }
  return {};
}

Result<void> BlocklistStore::rename(const std::string& from, const std::string& to) const {
  auto fromFile = fileNameOf(from);
  if (!fromFile) return fail(fromFile.error());
  auto toFile = fileNameOf(to);
  if (!toFile) return fail(toFile.error());
  // Read before the names are compared, so renaming a missing list to its own name still reports
  // that it is missing.
  auto list = readList(directory_ / *fromFile);
  if (!list) {
    if (list.error().domain == "POSIX" && list.error().code == ENOENT) {
      return fail(clientError("There is no saved blocklist named " + quote(from) + "."));
    }
    return fail(clientError("The blocklist " + quote(from) + " can't be read (" +
                            list.error().message + ")."));
  }
  // Without this return, the write below would find the list's own file in the way and report the
  // name as taken.
  if (*fromFile == *toFile) return {};
  list->name = to;
  // The new file is written before the old one is removed, so a failure between the two leaves two
  // copies, not none. A taken name is found by the write itself, as EEXIST, which leaves no gap
  // between a check and the write.
  auto written = writeFileAtomically(directory_, *toFile, toJsonText(*list), false);
  if (!written) {
    if (written.error().code == EEXIST) {
      return fail(
          clientError("A blocklist named " + quote(to) + " already exists. Choose another name."));
    }
    return fail(clientError("The blocklist " + quote(from) + " can't be renamed (" +
                            written.error().message + ")."));
  }
  // A file that is already gone is what was wanted, so ENOENT passes. After any other failure both
  // names exist, and the message says so.
  if (::unlink((directory_ / *fromFile).c_str()) != 0 && errno != ENOENT) {
    return fail(clientError("The blocklist was saved as " + quote(to) + ", but " + quote(from) +
                            " can't be removed (" + posixError(errno).message + ")."));
  }
  return {};
}

Result<void> BlocklistStore::remove(const std::string& name) const {
  auto fileName = fileNameOf(name);
  if (!fileName) return fail(fileName.error());
  // The file is removed without being read, so a list with damaged contents can be deleted as
  // well.
  if (::unlink((directory_ / *fileName).c_str()) == 0) return {};
  if (errno == ENOENT)
    return fail(clientError("There is no saved blocklist named " + quote(name) + "."));
  return fail(clientError("The blocklist " + quote(name) + " can't be deleted (" +
                          posixError(errno).message + ")."));
}

}  // namespace kolvex::client
