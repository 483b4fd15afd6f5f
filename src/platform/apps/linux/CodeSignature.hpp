#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Error.hpp"

// The signature of an executable on Linux: an ELF section holding a property list dictionary
// with the string keys "identifier" and "teamid", written after linking by tools/codesign.
// A binary without the section is an ad-hoc build.
namespace kolvex::platform {

inline constexpr std::string_view kSignatureSection = ".kolvex_signature";
inline constexpr std::string_view kInfoPlistSection = "__info_plist";

// What a signature says. A key that is missing or holds another type than a string is absent.
struct CodeSignature {
  std::optional<std::string> identifier;
  std::optional<std::string> teamIdentifier;

  bool operator==(const CodeSignature&) const = default;
};

// Reads a signature section's bytes: a property list (XML or binary) whose root is a
// dictionary. Anything else fails with a "CodeSignature" error.
Result<CodeSignature> parseCodeSignature(std::string_view bytes);

// The XML property list that tools/codesign writes into the section.
std::string encodeCodeSignature(const std::string& identifier, const std::string& teamIdentifier);

// The contents of the named section of the ELF file open at `fd`. Fails when the file is not
// ELF or has no such section.
Result<std::string> readElfSection(int fd, std::string_view name);

// The signature of the ELF file open at `fd`, or of the file at `path`.
Result<CodeSignature> readCodeSignature(int fd);
Result<CodeSignature> readCodeSignature(const std::filesystem::path& path);

}  // namespace kolvex::platform
