#pragma once
// Small text pieces that the URL code, the JSON reader and both sides of the command channel
// share: writing a code point as UTF-8, joining a UTF-16 surrogate pair, reading a JSON \uXXXX
// escape, and scanning long strings eight bytes at a time. Inline: they sit in hot loops.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace webapp {

// Appends the UTF-8 form of `code_point`, which must be a scalar value or a lone surrogate
// the caller chose to keep (at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t code_point) {
  const auto c = static_cast<std::uint32_t>(code_point);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr bool is_surrogate(long unit) noexcept { return unit >= 0xD800 && unit <= 0xDFFF; }
constexpr bool is_high_surrogate(long unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(long unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The supplementary code point a high and a low surrogate stand for together.
constexpr char32_t combine_surrogates(long high, long low) noexcept {
  return static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

// The UTF-16 code unit of the JSON escape \uXXXX at text[i] (any case of hex digit), or -1
// when there is none there.
constexpr long json_escape_unit(std::string_view text, std::size_t i) noexcept {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const char c = text[i + k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

namespace text_detail {
inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHigh = 0x8080808080808080u;

inline std::uint64_t word_at(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
}  // namespace text_detail

// How many of the leading bytes are ASCII. Long strings that cross the channel are mostly
// ASCII (base64 above all), so the scan takes eight bytes at a time until a word holds
// another byte.
inline std::size_t ascii_prefix_length(std::string_view bytes) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    if ((text_detail::word_at(bytes.data() + i) & text_detail::kHigh) != 0) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

// True when some byte is below 0x20, a C0 control (which a JSON string may not hold as is),
// eight bytes at a time: a word has such a byte exactly when subtracting 0x20 from each of
// its bytes borrows at one that had its top bit clear.
inline bool has_c0_control(std::string_view bytes) noexcept {
  using text_detail::kHigh;
  using text_detail::kOnes;
  std::uint64_t below = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = text_detail::word_at(bytes.data() + i);
    below |= (word - kOnes * 0x20) & ~word & kHigh;
  }
  if (below != 0) return true;
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) < 0x20) return true;
  }
  return false;
}

}  // namespace webapp
