#include "webapp/webext/js_string.hpp"

#include <string>
#include <string_view>

#include "webapp/base/gobject_ptr.hpp"
#include "webapp/base/text.hpp"

namespace webapp::webext {
namespace {

// How many UTF-16 code units the UTF-8 `bytes` stand for: one per sequence, two for a
// four-byte one. An ASCII byte is one unit.
std::size_t utf16_length(std::string_view bytes) noexcept {
  std::size_t i = ascii_prefix_length(bytes);
  std::size_t units = i;
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) ++units;  // not a continuation byte
    if (b >= 0xF0) ++units;           // a supplementary character: a surrogate pair
  }
  return units;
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
    const long unit = json_escape_unit(text, i);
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
    if (is_high_surrogate(unit)) {
      const long low = json_escape_unit(text, i);
      if (is_low_surrogate(low)) {
        append_utf8(out, combine_surrogates(unit, low));
        i += 6;
        continue;
      }
    }
    append_utf8(out, is_surrogate(unit) ? U'\uFFFD' : static_cast<char32_t>(unit));
  }
  return out;
}

}  // namespace

double string_length(JSCValue* value) {
  if (!jsc_value_is_string(value)) return 0;
  auto length = adopt(jsc_value_object_get_property(value, "length"));
  return jsc_value_to_double(length.get());
}

GBytesPtr string_as_utf8(JSCValue* value, double length) {
  if (!jsc_value_is_string(value)) return GBytesPtr(g_bytes_new_static("", 0));
  if (GBytesPtr bytes{jsc_value_to_string_as_bytes(value)}) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    if (static_cast<double>(utf16_length(std::string_view(data ? data : "", size))) == length) {
      return bytes;
    }
  }
  // Cut short at a lone surrogate. JSC writes the string's JSON text natively (the page's
  // JSON.stringify takes no part), with each lone surrogate as an escape.
  GCharPtr json(jsc_value_to_json(value, 0));
  const std::string whole = from_json_string(json ? json.get() : "");
  return GBytesPtr(g_bytes_new(whole.data(), whole.size()));
}

}  // namespace webapp::webext
