#pragma once
// UTF-8 helpers for text already known to be well formed (see webapp/base/utf8.hpp for the
// check and the repair). Internal to the URL library.

#include <cstddef>
#include <string>
#include <string_view>

#include "webapp/base/text.hpp"

namespace webapp::url::detail {

using webapp::append_utf8;

// Reads the code point that starts at `s[i]` and moves `i` past it. `s` is well formed.
inline char32_t next_code_point(std::string_view s, size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  char32_t c = b0 & (0x3F >> extra);
  ++i;
  for (; extra > 0 && i < s.size(); --extra, ++i) {
    c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  return c;
}

// Reads the code point that ends just before `s[i]` and moves `i` to its first byte.
inline char32_t previous_code_point(std::string_view s, size_t& i) noexcept {
  size_t start = i - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t j = start;
  const char32_t c = next_code_point(s, j);
  i = start;
  return c;
}

inline std::u32string to_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out += next_code_point(s, i);
  return out;
}

inline std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char32_t c : s) append_utf8(out, c);
  return out;
}

inline bool is_ascii(std::string_view s) noexcept {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

constexpr bool is_ascii_alpha(int c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(int c) noexcept {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(int c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr int hex_value(int c) noexcept {
  return is_ascii_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// A forbidden host code point: U+0000 NULL, U+0009 TAB, U+000A LF, U+000D CR, U+0020 SPACE,
// #, /, :, <, >, ?, @, [, \, ], ^, or |.
constexpr bool is_forbidden_host_code_point(char c) noexcept {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A forbidden domain code point: a forbidden host code point, a C0 control, U+0025 (%), or
// U+007F DELETE.
constexpr bool is_forbidden_domain_code_point(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

}  // namespace webapp::url::detail
