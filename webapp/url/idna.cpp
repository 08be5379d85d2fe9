#include "webapp/url/idna.hpp"

#include <unicode/uidna.h>

#include <climits>

#include "webapp/url/code_points.hpp"

namespace webapp::url {
namespace {

Unexpected<ParseFailure> failure() { return {ParseFailure{"domain-to-ASCII"}}; }

// One UTS #46 instance for the process: ICU documents it as immutable and safe to share
// between threads. CheckBidi and CheckJoiners are on, processing is nontransitional, and
// UseSTD3ASCIIRules is off, as the domain parser asks for beStrict false.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// ICU 72 cannot turn CheckHyphens or VerifyDnsLength off, so the errors they raise are
// dropped here: beStrict false sets both to false.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

}  // namespace

Result<std::string, ParseFailure> unicode_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT_MAX / 4) return failure();
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || length < 0) return failure();
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return failure();
}

Result<std::string, ParseFailure> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (detail::is_ascii(domain)) {
    // If domain is an ASCII string, then set result to domain, lowercased: with beStrict
    // false an ASCII domain is returned whatever Unicode ToASCII makes of it.
    result.resize(domain.size());
    for (size_t i = 0; i < domain.size(); ++i) result[i] = detail::ascii_lower(domain[i]);
  } else {
    // Otherwise, set result to the result of running domain parser ToASCII with domain and
    // false; if result is a failure value, then return failure.
    auto converted = unicode_to_ascii(domain);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  // If result is the empty string, then return failure.
  if (result.empty()) return failure();
  // If result contains a forbidden domain code point, domain-invalid-code-point validation
  // error, return failure.
  for (const char c : result) {
    if (detail::is_forbidden_domain_code_point(c)) {
      return Unexpected<ParseFailure>{ParseFailure{"domain-invalid-code-point"}};
    }
  }
  return result;
}

}  // namespace webapp::url
