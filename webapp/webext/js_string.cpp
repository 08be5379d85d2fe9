#include "webapp/webext/js_string.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "webapp/base/gobject_ptr.hpp"

namespace webapp::webext {
namespace {

// How many UTF-16 code units the UTF-8 `bytes` stand for: one per sequence, two for a
// four-byte one. Mostly ASCII (base64 above all), so eight bytes at a time until another byte.
std::size_t utf16_length(std::string_view bytes) noexcept {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & kHigh) != 0) break;
    units += 8;
  }
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) ++units;  // not a continuation byte
    if (b >= 0xF0) ++units;           // a supplementary character: a surrogate pair
  }
  return units;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The code unit of the \uXXXX escape at text[i], or -1.
long escape_unit(std::string_view text, std::size_t i) noexcept {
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

// The string that JSC's JSON text of a string stands for. That text is well-formed: each
// lone surrogate is written as an escape, which becomes U+FFFD here.
std::string from_json_string(std::string_view text) {
  std::string out;
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return out;
  text = text.substr(1, text.size() - 2);
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const long unit = escape_unit(text, i);
    if (unit < 0) {
      const char c = text[i + 1];
      out += c == 'b'   ? '\b'
             : c == 'f' ? '\f'
             : c == 'n' ? '\n'
             : c == 'r' ? '\r'
             : c == 't' ? '\t'
                        : c;
      i += 2;
      continue;
    }
    i += 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = escape_unit(text, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                             (static_cast<std::uint32_t>(low) - 0xDC00));
        i += 6;
        continue;
      }
    }
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : static_cast<std::uint32_t>(unit));
  }
  return out;
}

}  // namespace

double string_length(JSCValue* value) {
  if (!jsc_value_is_string(value)) return 0;
  auto length = adopt(jsc_value_object_get_property(value, "length"));
  return jsc_value_to_double(length.get());
}

GBytes* string_as_utf8(JSCValue* value, double length) {
  if (!jsc_value_is_string(value)) return g_bytes_new_static("", 0);
  if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (static_cast<double>(utf16_length(std::string_view(data ? data : "", size))) == length) {
      return bytes;
    }
    g_bytes_unref(bytes);
  }
  // Cut short at a lone surrogate. JSC writes the string's JSON text natively (the page's
  // JSON.stringify takes no part), with each lone surrogate as an escape.
  GCharPtr json(jsc_value_to_json(value, 0));
  const std::string whole = from_json_string(json ? json.get() : "");
  return g_bytes_new(whole.data(), whole.size());
}

}  // namespace webapp::webext
