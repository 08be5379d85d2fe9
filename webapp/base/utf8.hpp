#pragma once

#include <string>
#include <string_view>

namespace webapp {

// Copies `bytes`, replacing every ill-formed UTF-8 sequence by U+FFFD the way WHATWG's
// decoder does (one replacement per maximal invalid subpart).
std::string to_valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace webapp
