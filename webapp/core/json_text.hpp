#pragma once
// JSON text as it crosses the page boundary.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"

namespace webapp {

// Parses JSON text that a page wrote. The page's JSON.stringify writes a lone UTF-16
// surrogate as an escape such as \ud83d, which strict readers refuse; each one is read as
// U+FFFD, as the page's own TextEncoder would, and the rest of the text is kept. A text that
// holds a NUL byte is not JSON and is refused.
Result<nlohmann::json> parse_page_json(std::string_view text);

// Rewrites lone surrogate escapes in `text` to \ufffd. Exposed for tests and benchmarks.
std::string replace_lone_surrogate_escapes(std::string_view text);

// Compact JSON with members in the order given; invalid UTF-8 in strings becomes U+FFFD
// instead of an exception.
std::string dump_json(const nlohmann::ordered_json& value);
std::string dump_json(const nlohmann::json& value);

}  // namespace webapp
