#include "enforcement/BrowserPolicyRecord.hpp"

#include <nlohmann/json.hpp>
#include "common/Json.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

Error malformed(const std::string& what) {
  return Error{"JSON", 1, "The browser policy record is malformed (" + what + ")."};
}

json originalToJson(const platform::FoundFile& found) {
  json bytes = json::array();
  for (const unsigned char byte : found.bytes) bytes.push_back(byte);
  return json{{"bytes", std::move(bytes)},
              {"mode", found.mode},
              {"owner", found.owner},
              {"group", found.group}};
}

bool isUnsigned32(const json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu;
}

Result<platform::FoundFile> originalFromJson(const json& value) {
  if (!value.is_object() || !value.contains("bytes") || !value["bytes"].is_array())
    return fail(malformed("original"));
  platform::FoundFile found;
  for (const auto& byte : value["bytes"]) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
      return fail(malformed("original bytes"));
    found.bytes.push_back(static_cast<char>(byte.get<std::uint64_t>()));
  }
  for (const char* key : {"mode", "owner", "group"})
    if (!value.contains(key) || !isUnsigned32(value[key])) return fail(malformed(key));
  found.mode = value["mode"].get<std::uint32_t>() & 07777;
  found.owner = value["owner"].get<std::uint32_t>();
  found.group = value["group"].get<std::uint32_t>();
  return found;
}

Result<WrittenPolicy> writtenFromJson(const json& value) {
  if (!value.is_object() || !value.contains("path") || !value["path"].is_string() ||
      !value.contains("bytes") || !value["bytes"].is_string())
    return fail(malformed("file"));
  WrittenPolicy written{value["path"].get<std::string>(), value["bytes"].get<std::string>(), {}};
  if (value.contains("original") && !value["original"].is_null()) {
    auto original = originalFromJson(value["original"]);
    if (!original) return fail(original.error());
    written.original = std::move(*original);
  }
  return written;
}

}  // namespace

std::string encodeBrowserPolicyRecord(const BrowserPolicyRecord& record) {
  json files = json::array();
  for (const auto& written : record.files) {
    json entry{{"path", written.file.string()}, {"bytes", written.bytes}};
    if (written.original) entry["original"] = originalToJson(*written.original);
    files.push_back(std::move(entry));
  }
  json directories = json::array();
  for (const auto& directory : record.createdDirectories) directories.push_back(directory.string());
  // The texts are the service's own (ASCII domains, paths of its own): nothing to replace.
  return json{{"files", std::move(files)}, {"directories", std::move(directories)}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

Result<BrowserPolicyRecord> decodeBrowserPolicyRecord(std::string_view text) {
  const Result<json> parsed = parseJson(text);
  if (!parsed) return fail(malformed("members"));
  const json& document = *parsed;
  if (!document.is_object() || !document.contains("files") || !document["files"].is_array() ||
      !document.contains("directories") || !document["directories"].is_array())
    return fail(malformed("members"));
  BrowserPolicyRecord record;
  for (const auto& value : document["files"]) {
    auto written = writtenFromJson(value);
    if (!written) return fail(written.error());
    record.files.push_back(std::move(*written));
  }
  for (const auto& value : document["directories"]) {
    if (!value.is_string()) return fail(malformed("directories"));
    record.createdDirectories.emplace_back(value.get<std::string>());
  }
  return record;
}

}  // namespace kolvex
