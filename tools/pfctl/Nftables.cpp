#include "Nftables.hpp"

#include <nftables/libnftables.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "NftScript.hpp"
#include "common/Json.hpp"

namespace kolvex::pf {
namespace {

using Context = std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)>;

Result<Context> bufferedContext() {
  Context context(nft_ctx_new(NFT_CTX_DEFAULT), &nft_ctx_free);
  if (!context) return fail(blockerError("pfctl: nftables is not available"));
  nft_ctx_buffer_output(context.get());
  nft_ctx_buffer_error(context.get());
  return context;
}

// Runs `command` and answers its output, or nothing when it failed.
std::optional<std::string> output(nft_ctx* context, const std::string& command) {
  if (nft_run_cmd_from_buffer(context, command.c_str()) != 0) return std::nullopt;
  const char* text = nft_ctx_get_output_buffer(context);
  return std::string(text != nullptr ? text : "");
}

// Whether a JSON listing of tables names this tool's table.
bool holdsTable(const std::string& listing) {
  const std::string table = kNftTable;
  const std::string family = table.substr(0, table.find(' '));
  const std::string name = table.substr(table.find(' ') + 1);
  const Result<nlohmann::json> json = parseJson(listing);
  if (!json || !json->is_object() || !json->contains("nftables"))
    return true;  // unreadable: assume so
  for (const auto& object : json->at("nftables")) {
    const auto found = object.find("table");
    if (found == object.end() || !found->is_object()) continue;
    if (found->value("family", "") == family && found->value("name", "") == name) return true;
  }
  return false;
}

}  // namespace

Result<std::string> listNftTable() {
  Result<Context> context = bufferedContext();
  if (!context) return fail(context.error());
  nft_ctx_output_set_flags(context->get(), NFT_CTX_OUTPUT_JSON);
  const std::string table = kNftTable;
  if (auto listing = output(context->get(), "list table " + table)) return *listing;
  // The listing fails when the table is gone, and for every other trouble too: only a table
  // missing from the list of tables means that nothing is rejected.
  const auto tables = output(context->get(), "list tables");
  if (tables && !holdsTable(*tables)) return std::string();
  const char* detail = nft_ctx_get_error_buffer(context->get());
  return fail(blockerError(std::string("pfctl: can't list the nftables rules: ") +
                           (detail != nullptr ? detail : "")));
}

Result<void> applyNftScript(const std::string& script) {
  std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> context(nft_ctx_new(NFT_CTX_DEFAULT),
                                                            &nft_ctx_free);
  if (!context) return fail(blockerError("pfctl: nftables is not available"));
  // Buffered, so that the error text becomes part of our own message.
  nft_ctx_buffer_output(context.get());
  nft_ctx_buffer_error(context.get());
  if (nft_run_cmd_from_buffer(context.get(), script.c_str()) != 0) {
    // This text belongs to the context, so it is copied into the message before the context is
    // freed.
    const char* detail = nft_ctx_get_error_buffer(context.get());
    return fail(blockerError(std::string("pfctl: nftables refused the rules: ") +
                             (detail != nullptr ? detail : "")));
  }
  return {};
}

}  // namespace kolvex::pf
