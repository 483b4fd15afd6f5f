#include "platform/apps/linux/CodeSignature.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

#include "platform/apps/linux/Plist.hpp"

namespace kolvex::platform {
namespace {

Error signatureError(std::string message) {
  return Error{"CodeSignature", 1, std::move(message)};
}

struct ElfEnd {
  void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfPtr = std::unique_ptr<Elf, ElfEnd>;

std::optional<Elf_Scn*> findSection(Elf* elf, std::string_view name) {
  std::size_t namesIndex = 0;
  if (elf_getshdrstrndx(elf, &namesIndex) != 0) return std::nullopt;
  for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr;
       section = elf_nextscn(elf, section)) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr) continue;
    const char* sectionName = elf_strptr(elf, namesIndex, header.sh_name);
    if (sectionName != nullptr && name == sectionName) return section;
  }
  return std::nullopt;
}

}  // namespace

Result<CodeSignature> parseCodeSignature(std::string_view bytes) {
  // libplist trusts a binary list's offsets: one that points outside the data never reaches it.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max() ||
      !hasSoundBinaryTrailer(bytes)) {
    return fail(signatureError("The signature is not a property list."));
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  PlistPtr owner(root);
  if (root == nullptr) return fail(signatureError("The signature is not a property list."));
  if (plist_get_node_type(root) != PLIST_DICT) {
    return fail(signatureError("The signature is not a dictionary."));
  }
  auto identifier = plistString(root, "identifier");
  if (!identifier) return fail(signatureError(identifier.error().message));
  auto teamIdentifier = plistString(root, "teamid");
  if (!teamIdentifier) return fail(signatureError(teamIdentifier.error().message));
  return CodeSignature{.identifier = std::move(*identifier),
                       .teamIdentifier = std::move(*teamIdentifier)};
}

std::string encodeCodeSignature(const std::string& identifier, const std::string& teamIdentifier) {
  PlistPtr dictionary(plist_new_dict());
  plist_dict_set_item(dictionary.get(), "identifier", plist_new_string(identifier.c_str()));
  plist_dict_set_item(dictionary.get(), "teamid", plist_new_string(teamIdentifier.c_str()));
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(dictionary.get(), &xml, &length);
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

Result<std::string> readElfSection(int fd, std::string_view name) {
  if (elf_version(EV_CURRENT) == EV_NONE) return fail(signatureError("libelf is unusable."));
  ElfPtr elf(elf_begin(fd, ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
    return fail(signatureError("The file is not an ELF executable."));
  }
  auto section = findSection(elf.get(), name);
  if (!section)
    return fail(signatureError("The executable has no " + std::string(name) + " section."));
  std::string bytes;
  for (Elf_Data* data = elf_getdata(*section, nullptr); data != nullptr;
       data = elf_getdata(*section, data)) {
    if (data->d_buf != nullptr) bytes.append(static_cast<const char*>(data->d_buf), data->d_size);
  }
  return bytes;
}

Result<CodeSignature> readCodeSignature(int fd) {
  auto bytes = readElfSection(fd, kSignatureSection);
  if (!bytes) return fail(bytes.error());
  return parseCodeSignature(*bytes);
}

Result<CodeSignature> readCodeSignature(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(posixError(errno, "open " + path.string()));
  auto signature = readCodeSignature(fd);
  ::close(fd);
  return signature;
}

}  // namespace kolvex::platform
