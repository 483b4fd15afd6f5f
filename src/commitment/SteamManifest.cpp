#include "commitment/SteamManifest.hpp"

#include <algorithm>
#include <cctype>

namespace kolvex::SteamManifest {
namespace {

// Far more values than a real file holds; the rest of a bigger one is not read.
constexpr std::size_t kMaxTokens = 65536;

struct Token {
  std::string text;
  bool quoted = false;
};

// The file as its words: quoted strings (with "\\" and "\"" escapes), bare words and braces.
// Comments ("//" to the end of the line) are left out.
std::vector<Token> tokens(std::string_view text) {
  std::vector<Token> out;
  std::size_t at = 0;
  while (at < text.size() && out.size() < kMaxTokens) {
    const char c = text[at];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++at;
    } else if (text.substr(at, 2) == "//") {
      at = text.find('\n', at);
      if (at == std::string_view::npos) break;
    } else if (c == '{' || c == '}') {
      out.push_back({.text = std::string(1, c), .quoted = false});
      ++at;
    } else if (c == '"') {
      Token token{.text = {}, .quoted = true};
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        token.text += text[at];
      }
      ++at;
      out.push_back(std::move(token));
    } else {
      Token token;
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) == 0 &&
             text[at] != '{' && text[at] != '}' && text[at] != '"') {
        token.text += text[at++];
      }
      out.push_back(std::move(token));
    }
  }
  return out;
}

bool sameKey(std::string_view one, std::string_view two) {
  return one.size() == two.size() &&
         std::equal(one.begin(), one.end(), two.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Every value written as `"key" "value"` under `key`, at any depth. Words go in pairs: a key,
// then its value or the "{" of the keys below it; a "}" closes a block.
std::vector<std::string> valuesOf(std::string_view text, std::string_view key) {
  const std::vector<Token> words = tokens(text);
  std::vector<std::string> values;
  const auto isBrace = [](const Token& token) {
    return !token.quoted && (token.text == "{" || token.text == "}");
  };
  for (std::size_t at = 0; at < words.size();) {
    if (isBrace(words[at])) {
      ++at;
      continue;
    }
    if (at + 1 >= words.size()) break;
    if (!isBrace(words[at + 1]) && sameKey(words[at].text, key)) {
      values.push_back(words[at + 1].text);
    }
    // A key before "{" opens its block: the "{" itself is passed over as a brace.
    at += isBrace(words[at + 1]) ? 1 : 2;
  }
  return values;
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

std::vector<std::string> libraryFolders(std::string_view text) {
  std::vector<std::string> folders;
  for (std::string& path : valuesOf(text, "path")) {
    if (path.starts_with('/') && !hasControlCharacter(path)) folders.push_back(std::move(path));
  }
  return folders;
}

std::optional<std::string> installFolder(std::string_view text) {
  const auto values = valuesOf(text, "installdir");
  if (values.size() != 1) return std::nullopt;
  const std::string& name = values.front();
  if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
      name.find('/') != std::string::npos || hasControlCharacter(name)) {
    return std::nullopt;
  }
  return name;
}

}  // namespace kolvex::SteamManifest
