#include "client/DisplayDomain.hpp"

#include <unicode/uidna.h>

#include <climits>
#include <memory>

namespace kolvex::client {
namespace {

struct CloseIdna {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Made once, then only read: ICU's conversions take the object as const and keep no state in it.
const UIDNA* converter() {
  static const std::unique_ptr<UIDNA, CloseIdna> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, CloseIdna> made(uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

}  // namespace

std::string displayDomain(const std::string& asciiDomain) {
  if (asciiDomain.find("xn--") == std::string::npos) return asciiDomain;
  const UIDNA* idna = converter();
  if (idna == nullptr || asciiDomain.size() > INT_MAX / 4) return asciiDomain;
  // A label decodes to at most as many characters as it has bytes, each at most 4 in UTF-8.
  std::string out(asciiDomain.size() * 4, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uidna_nameToUnicodeUTF8(idna, asciiDomain.data(), static_cast<int32_t>(asciiDomain.size()),
                              out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || info.errors != 0 || length < 0 ||
      static_cast<std::size_t>(length) > out.size()) {
    return asciiDomain;
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace kolvex::client
