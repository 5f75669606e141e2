// UTS #46 through ICU, the implementation web browsers use for URL hosts.
#include <unicode/uidna.h>

#include <climits>
#include <string>

#include "desktop/web/idna.h"

namespace zelk {
namespace {

// Errors that the URL Standard's options switch off: CheckHyphens and VerifyDnsLength are false.
constexpr uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // Built once and shared: a UIDNA object is immutable and safe to use from several threads.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view utf8_domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || utf8_domain.size() > INT_MAX / 4) return std::nullopt;
  // ToASCII never makes a name more than a few times longer; retry once with the size ICU asks for.
  std::string out(utf8_domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, utf8_domain.data(), static_cast<int32_t>(utf8_domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~IGNORED_ERRORS) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace zelk
