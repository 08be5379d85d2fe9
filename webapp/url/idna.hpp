#pragma once
// Domain to ASCII: the URL Standard's domain parser with beStrict false, over ICU's UTS #46.

#include <string>
#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/url/parse_failure.hpp"

namespace webapp::url {

// `domain` is well-formed UTF-8. The result is lowercase ASCII, not empty, and free of
// forbidden domain code points.
Result<std::string, ParseFailure> domain_to_ascii(std::string_view domain);

// Unicode ToASCII with the relaxed parameters the URL Standard uses for beStrict false, for
// any string (no ASCII shortcut, no checks after it). Failure when ICU records an error.
Result<std::string, ParseFailure> unicode_to_ascii(std::string_view domain);

}  // namespace webapp::url
