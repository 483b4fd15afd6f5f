/*
 * Runs a script through the nftables library inside this process, using a fresh context for each
 * call that is freed on every way out, and turns a refusal into an error with the library's own
 * text.
 */
#include "Nftables.hpp"

#include <nftables/libnftables.h>

#include <memory>

namespace kolvex::pf {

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
