#pragma once
// The application/x-www-form-urlencoded parser and serialiser (what URLSearchParams reads
// and writes).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webapp::url {

using NameValueList = std::vector<std::pair<std::string, std::string>>;

NameValueList parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const NameValueList& tuples);

}  // namespace webapp::url
