#pragma once
// The URL Pattern encoding callbacks (canonicalising a component through the URL parser)
// and URLPatternInit processing. Internal.

#include <optional>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/url/url_pattern.hpp"

namespace webapp::url::detail {

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol = {});
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

enum class InitType : unsigned char { kPattern, kUrl };

// Process a URLPatternInit: `defaults` gives the values the result starts from (null members
// stay unset).
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& defaults);

// Hostname pattern is an IPv6 address.
bool hostname_pattern_is_ipv6(std::string_view input);

}  // namespace webapp::url::detail
