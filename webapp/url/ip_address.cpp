#include "webapp/url/ip_address.hpp"

#include <optional>
#include <vector>

#include "webapp/url/code_points.hpp"

namespace webapp::url {
namespace {

Unexpected<ParseFailure> failure(const char* name) { return {ParseFailure{name}}; }

struct Ipv4Number {
  uint64_t value;  // saturates above 2^32: such a part fails anyway
  bool validation_error;
};

// The IPv4 number parser.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  // If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  bool validation_error = false;
  int radix = 10;
  // If input contains at least two code points and the first two code points are either
  // "0X" or "0x", then set validationError to true, remove them and set R to 16.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // Otherwise, if input contains at least two code points and the first code point is
    // U+0030 (0), then set validationError to true, remove it and set R to 8.
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // If input is the empty string, then return (0, true).
  if (input.empty()) return Ipv4Number{0, true};
  constexpr uint64_t kSaturated = uint64_t{1} << 40;
  uint64_t value = 0;
  for (const char c : input) {
    int digit = -1;
    if (radix == 16 && detail::is_ascii_hex_digit(c)) digit = detail::hex_value(c);
    if (radix == 10 && detail::is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    // If input contains a code point that is not a radix-R digit, then return failure.
    if (digit < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > kSaturated) value = kSaturated;
  }
  return Ipv4Number{value, validation_error};
}

std::vector<std::string_view> split_on_dot(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

bool ends_in_a_number(std::string_view input) noexcept {
  // Let parts be the result of strictly splitting input on U+002E (.); if the last item is
  // the empty string, remove it.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // If last is not the empty string and contains only ASCII digits, then return true.
  if (last.empty()) return false;
  bool all_digits = true;
  for (const char c : last) all_digits = all_digits && detail::is_ascii_digit(c);
  if (all_digits) return true;
  // If parsing last as an IPv4 number does not return failure, then return true: this is
  // "0x" or "0X" followed by zero or more ASCII hex digits.
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  for (const char c : last.substr(2)) {
    if (!detail::is_ascii_hex_digit(c)) return false;
  }
  return true;
}

Result<uint32_t, ParseFailure> parse_ipv4(std::string_view input) {
  // Let parts be the result of strictly splitting input on U+002E (.).
  std::vector<std::string_view> parts = split_on_dot(input);
  // If the last item in parts is the empty string: IPv4-empty-part validation error; if parts's
  // size is greater than 1, then remove the last item.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // If parts's size is greater than 4, IPv4-too-many-parts validation error, return failure.
  if (parts.size() > 4) return failure("IPv4-too-many-parts");
  std::vector<uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<Ipv4Number> result = parse_ipv4_number(part);
    // If result is failure, IPv4-non-numeric-part validation error, return failure.
    if (!result) return failure("IPv4-non-numeric-part");
    numbers.push_back(result->value);
  }
  // If any but the last item in numbers is greater than 255, then return failure (after an
  // IPv4-out-of-range-part validation error).
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return failure("IPv4-out-of-range-part");
  }
  // If the last item in numbers is greater than or equal to 256^(5 - numbers's size), then
  // return failure.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return failure("IPv4-out-of-range-part");
  // Let ipv4 be the last item in numbers; add each other n times 256^(3 - counter).
  uint64_t ipv4 = numbers.back();
  for (size_t counter = 0; counter + 1 < numbers.size(); ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  return static_cast<uint32_t>(ipv4);
}

Result<Ipv6Address, ParseFailure> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  const auto c = [&](size_t at) -> int {
    return at < input.size() ? static_cast<unsigned char>(input[at]) : -1;
  };
  // If c is U+003A (:), then:
  if (c(pointer) == ':') {
    // If remaining does not start with U+003A (:), IPv6-invalid-compression validation
    // error, return failure.
    if (c(pointer + 1) != ':') return failure("IPv6-invalid-compression");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // While c is not the EOF code point:
  while (c(pointer) != -1) {
    // If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure.
    if (piece_index == 8) return failure("IPv6-too-many-pieces");
    // If c is U+003A (:), then:
    if (c(pointer) == ':') {
      // If compress is non-null, IPv6-multiple-compression validation error, return failure.
      if (compress) return failure("IPv6-multiple-compression");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // Let value and length be 0; while length is less than 4 and c is an ASCII hex digit,
    // accumulate it.
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && detail::is_ascii_hex_digit(c(pointer))) {
      value = value * 0x10 + static_cast<uint32_t>(detail::hex_value(c(pointer)));
      ++pointer;
      ++length;
    }
    // If c is U+002E (.), then:
    if (c(pointer) == '.') {
      // If length is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
      if (length == 0) return failure("IPv4-in-IPv6-invalid-code-point");
      pointer -= length;
      // If pieceIndex is greater than 6, IPv4-in-IPv6-too-many-pieces validation error,
      // return failure.
      if (piece_index > 6) return failure("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      // While c is not the EOF code point:
      while (c(pointer) != -1) {
        std::optional<uint32_t> ipv4_piece;
        // If numbersSeen is greater than 0: if c is a U+002E (.) and numbersSeen is less
        // than 4, then increase pointer by 1; otherwise IPv4-in-IPv6-invalid-code-point
        // validation error, return failure.
        if (numbers_seen > 0) {
          if (c(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return failure("IPv4-in-IPv6-invalid-code-point");
          }
        }
        // If c is not an ASCII digit, IPv4-in-IPv6-invalid-code-point validation error,
        // return failure.
        if (!detail::is_ascii_digit(c(pointer))) return failure("IPv4-in-IPv6-invalid-code-point");
        // While c is an ASCII digit:
        while (detail::is_ascii_digit(c(pointer))) {
          const auto number = static_cast<uint32_t>(c(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // Otherwise, if ipv4Piece is 0, IPv4-in-IPv6-invalid-code-point validation error,
            // return failure.
            return failure("IPv4-in-IPv6-invalid-code-point");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          // If ipv4Piece is greater than 255, IPv4-in-IPv6-out-of-range-part validation
          // error, return failure.
          if (*ipv4_piece > 255) return failure("IPv4-in-IPv6-out-of-range-part");
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        // If numbersSeen is 2 or 4, then increase pieceIndex by 1.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // If numbersSeen is not 4, IPv4-in-IPv6-too-few-parts validation error, return failure.
      if (numbers_seen != 4) return failure("IPv4-in-IPv6-too-few-parts");
      break;
    }
    if (c(pointer) == ':') {
      // Otherwise, if c is U+003A (:): increase pointer by 1; if c is the EOF code point,
      // IPv6-invalid-code-point validation error, return failure.
      ++pointer;
      if (c(pointer) == -1) return failure("IPv6-invalid-code-point");
    } else if (c(pointer) != -1) {
      // Otherwise, if c is not the EOF code point, IPv6-invalid-code-point validation error,
      // return failure.
      return failure("IPv6-invalid-code-point");
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // If compress is non-null: let swaps be pieceIndex - compress, set pieceIndex to 7, and
    // while pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex] with
    // address[compress + swaps - 1], then decrease both.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Otherwise, if compress is null and pieceIndex is not 8, IPv6-too-few-pieces validation
    // error, return failure.
    return failure("IPv6-too-few-pieces");
  }
  return address;
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Find the compressed piece index: the first longest run of two or more zero pieces.
  std::optional<size_t> compress;
  size_t longest = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out;
  constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // The piece as the shortest possible lowercase hexadecimal number.
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace webapp::url
