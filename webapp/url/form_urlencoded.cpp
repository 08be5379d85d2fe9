/*
 * Turns application/x-www-form-urlencoded text into an ordered list of name and value pairs, and
 * back. Reading splits on "&" and "=" before it decodes, so an escaped separator stays data. Both
 * directions repair invalid UTF-8, and neither merges duplicate names.
 */
#include "webapp/url/form_urlencoded.hpp"

#include "webapp/base/utf8.hpp"
#include "webapp/url/percent_encoding.hpp"

namespace webapp::url {
namespace {

std::string decode_part(std::string_view bytes) {
  // Replace any 0x2B (+) with 0x20 (SP), percent-decode, and UTF-8 decode without BOM.
  std::string plus_as_space(bytes);
  // Done before percent-decoding, so that "%2B" still yields a real "+".
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return to_valid_utf8(percent_decode(plus_as_space));
}

void encode_part(std::string_view value, std::string& out) {
  // The application/x-www-form-urlencoded percent-encode set, with U+0020 SPACE as "+".
  for (const char c : value) {
    if (c == ' ') {
      out += '+';
    } else {
      utf8_percent_encode(std::string_view(&c, 1), EncodeSet::kFormUrlencoded, out);
    }
  }
}

}  // namespace

NameValueList parse_form_urlencoded(std::string_view input) {
  NameValueList output;
  size_t start = 0;
  // The last piece sets start to size() + 1, which ends the loop.
  while (start <= input.size()) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view bytes = input.substr(start, end - start);
    start = end + 1;
    if (bytes.empty()) continue;
    // Only the first "=" splits: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty value.
    const size_t eq = bytes.find('=');
    const std::string_view name = eq == std::string_view::npos ? bytes : bytes.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : bytes.substr(eq + 1);
    output.emplace_back(decode_part(name), decode_part(value));
  }
  return output;
}

std::string serialize_form_urlencoded(const NameValueList& tuples) {
  std::string output;
  for (const auto& [name, value] : tuples) {
    // A written pair holds at least "=", so an empty output means that this is the first.
    if (!output.empty()) output += '&';
    encode_part(to_valid_utf8(name), output);
    output += '=';
    encode_part(to_valid_utf8(value), output);
  }
  return output;
}

}  // namespace webapp::url
