#include "webapp/core/json_text.hpp"

#include <cstring>

namespace webapp {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at text[i] (text[i] == '\\'), or -1.
int escape_unit(std::string_view text, size_t i) noexcept {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int h = hex_value(text[i + k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool may_hold_surrogate_escape(std::string_view text) noexcept {
  // Every surrogate escape starts with \uD or \ud; most texts have neither.
  for (const char* p = text.data();
       (p = static_cast<const char*>(
            memchr(p, '\\', text.size() - static_cast<size_t>(p - text.data())))) != nullptr;
       ++p) {
    const size_t i = static_cast<size_t>(p - text.data());
    if (i + 2 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) {
      return true;
    }
    if (i + 1 >= text.size()) break;
    ++p;  // skip the escaped character, so "\\\\ud800" (an escaped backslash) is not matched
  }
  return false;
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    const int unit = escape_unit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      // Some other escape: copy it and the character it escapes.
      out += text.substr(i, 2);
      i += 2;
      continue;
    }
    if (unit <= 0xDBFF) {
      const int next = escape_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += text.substr(i, 12);  // a well-formed pair
        i += 12;
        continue;
      }
    }
    out += "\\ufffd";
    i += 6;
  }
  return out;
}

Result<nlohmann::json> parse_page_json(std::string_view text) {
  try {
    if (may_hold_surrogate_escape(text)) {
      return nlohmann::json::parse(replace_lone_surrogate_escapes(text));
    }
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace webapp
