#include "webapp/url/percent_encoding.hpp"

#include <array>

#include "webapp/url/code_points.hpp"

namespace webapp::url {
namespace {

using Table = std::array<bool, 256>;

// The C0 control percent-encode set is the C0 controls and all code points greater than
// U+007E (~).
constexpr Table c0_control_set() {
  Table t{};
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = b < 0x20 || b > 0x7E;
  return t;
}

constexpr Table with(Table t, std::string_view extra) {
  for (const char c : extra) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr Table kC0 = c0_control_set();
// The fragment percent-encode set: C0 controls, U+0020 SPACE, ", <, >, and `.
constexpr Table kFragmentSet = with(kC0, " \"<>`");
// The query percent-encode set: C0 controls, U+0020 SPACE, ", #, <, and >.
constexpr Table kQuerySet = with(kC0, " \"#<>");
// The special-query percent-encode set: the query set and '.
constexpr Table kSpecialQuerySet = with(kQuerySet, "'");
// The path percent-encode set: the query set and ?, ^, `, {, and }.
constexpr Table kPathSet = with(kQuerySet, "?^`{}");
// The userinfo percent-encode set: the path set and /, :, ;, =, @, [ to ], and |.
constexpr Table kUserinfoSet = with(kPathSet, "/:;=@[\\]|");
// The component percent-encode set: the userinfo set and $ to &, +, and ,.
constexpr Table kComponentSet = with(kUserinfoSet, "$%&+,");
// The application/x-www-form-urlencoded set: the component set and !, ' to ), and ~.
constexpr Table kFormSet = with(kComponentSet, "!'()~");

constexpr const Table& table_for(EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control:
      return kC0;
    case EncodeSet::kFragment:
      return kFragmentSet;
    case EncodeSet::kQuery:
      return kQuerySet;
    case EncodeSet::kSpecialQuery:
      return kSpecialQuerySet;
    case EncodeSet::kPath:
      return kPathSet;
    case EncodeSet::kUserinfo:
      return kUserinfoSet;
    case EncodeSet::kComponent:
      return kComponentSet;
    case EncodeSet::kFormUrlencoded:
      return kFormSet;
  }
  return kC0;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) noexcept { return table_for(set)[byte]; }

void utf8_percent_encode(std::string_view input, EncodeSet set, std::string& out) {
  const Table& table = table_for(set);
  size_t run = 0;  // start of the pending run of bytes that stay as they are
  for (size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (!table[b]) continue;
    out.append(input.substr(run, i - run));
    out += '%';
    out += kUpperHex[b >> 4];
    out += kUpperHex[b & 0xF];
    run = i + 1;
  }
  out.append(input.substr(run));
}

std::string utf8_percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  utf8_percent_encode(input, set, out);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // If byte is 0x25 (%) and the next two bytes are ASCII hex digits, append the byte they
    // spell and skip the two; otherwise append byte.
    if (input[i] == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
        detail::is_ascii_hex_digit(input[i + 2])) {
      out +=
          static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace webapp::url
