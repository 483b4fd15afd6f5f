#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/BlockViewModel.hpp"

namespace kolvex::app {

// The websites box, checked as the service checks it.
struct WebsiteCheck {
  std::vector<WebsiteEntry> entries;   // each entry as split, with the service's refusal
  std::vector<std::string> domains;    // what a start sends, when every entry passes
  std::optional<std::string> refusal;  // the list as a whole (too many websites)
};

WebsiteCheck checkWebsites(std::string_view text);

}  // namespace kolvex::app
