#include <cerrno>

#include "client/BlocklistStore.hpp"
#include "client/ServiceRequests.hpp"
#include "client/UserFiles.hpp"
#include "common/Utf8.hpp"
#include "platform/system/RegularFile.hpp"

namespace kolvex::client {
namespace {

constexpr std::size_t kLargestWebsitesFile = 1u << 20;

Error refusal(const std::filesystem::path& path, const std::string& why) {
  return clientError("\u201C" + path.string() + "\u201D " + why);
}

}  // namespace

Result<std::string> readWebsitesFile(const std::filesystem::path& path) {
  auto file = platform::readRegularFile(path, kLargestWebsitesFile);
  if (!file) {
    const Error& error = file.error();
    if (error.code == EFBIG)
      return fail(refusal(path, "is larger than 1 MiB. Choose a list of websites."));
    if (error.code == EINVAL || error.code == EISDIR) {
      return fail(refusal(path, "is not a file. Choose a text file of websites."));
    }
    return fail(clientError("Can't read " + error.message + "."));
  }
  // Text is UTF-8 without NUL bytes; a lossy decoding changes anything else.
  std::string& bytes = file->bytes;
  if (bytes.find('\0') != std::string::npos || decodeUtf8Lossy(bytes) != bytes) {
    return fail(refusal(path, "is not a text file. Choose a text file of websites."));
  }
  return std::move(bytes);
}

}  // namespace kolvex::client
