#include "commitment/DomainAscii.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kolvex {
namespace {

// Errors that browsers do not treat as such (CheckHyphens and VerifyDnsLength off). The
// caller's label rule refuses empty and over-long labels and names on the ASCII form; a
// label such as "r3---sn" is a real, reachable host.
constexpr std::uint32_t kToleratedErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                           UIDNA_ERROR_HYPHEN_3_4;

struct CloseIdna {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the whole process: it is immutable and safe to share between threads.
const UIDNA* converter() {
  static const std::unique_ptr<UIDNA, CloseIdna> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, CloseIdna> made(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                        &status));
    // Only a broken ICU installation fails here; every name is then refused.
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

// Lower-case ASCII without an "xn--" label comes out of the conversion as it went in. The only
// errors it can raise there are the tolerated ones and a hyphen at either end of a label,
// which the caller's label rule refuses on any ASCII name: the conversion can be skipped.
bool isPlainAscii(std::string_view host) {
  for (const char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return !host.starts_with("xn--") && host.find(".xn--") == std::string_view::npos;
}

// The conversion into `out`; its length, more than out.size() when `out` is too small.
int32_t convert(const UIDNA* idna, std::string_view host, std::string& out, UIDNAInfo& info,
                UErrorCode& status) {
  info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  return uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                static_cast<int32_t>(out.size()), &info, &status);
}

}  // namespace

std::optional<std::string> asciiDomain(std::string host) {
  if (isPlainAscii(host)) return host;
  const UIDNA* idna = converter();
  if (idna == nullptr || host.size() > INT32_MAX / 2) return std::nullopt;
  std::string out(host.size() * 2 + 16, '\0');
  UIDNAInfo info;
  UErrorCode status;
  int32_t length = convert(idna, host, out, info, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    length = convert(idna, host, out, info, status);
  }
  if (U_FAILURE(status) || (info.errors & ~kToleratedErrors) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace kolvex
