#include "webapp/core/json_text.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "webapp/base/text.hpp"
#include "webapp/base/utf8.hpp"

namespace webapp {
namespace {

bool may_hold_surrogate_escape(std::string_view text) noexcept {
  // Every surrogate escape starts with \uD or \ud; most texts have neither.
  size_t i = text.find('\\');
  while (i != std::string_view::npos && i + 2 < text.size()) {
    if (text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) return true;
    // Skip the escaped character, so an escaped backslash before "ud800" is not matched.
    i = text.find('\\', i + 2);
  }
  return false;
}

// Long strings: nlohmann's reader takes a string byte by byte (a megabyte costs it some
// 15 ms), while the page's JSON.stringify writes most strings as the bytes themselves. Long value
// strings that hold no escape, no control character and only well-formed UTF-8 are exactly what
// nlohmann would read for them; they are lifted out, the rest of the text is read as usual with
// each such string left empty, and the strings are put back in place in the order the reader meets
// them.
constexpr std::size_t kLongString = 4096;

struct LiftedStrings {
  std::string skeleton;
  std::vector<std::pair<std::size_t, std::string>> strings;  // value-string ordinal, bytes
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Empty when nothing is worth lifting (or the text is not what it should be: then the usual
// reader gives the usual error).
LiftedStrings lift_long_strings(std::string_view text) {
  LiftedStrings out;
  std::size_t copied = 0;   // text before this is in the skeleton already
  std::size_t ordinal = 0;  // value strings met so far
  std::size_t pos = 0;
  while (true) {
    const void* quote = std::memchr(text.data() + pos, '"', text.size() - pos);
    if (!quote) break;
    const std::size_t open =
        static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
    // Find the closing quote, stepping over escapes.
    std::size_t close = open + 1;
    bool plain = true;
    while (true) {
      const void* q = std::memchr(text.data() + close, '"', text.size() - close);
      if (!q) return {};
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - text.data());
      const void* b = std::memchr(text.data() + close, '\\', at - close);
      if (!b) {
        close = at;
        break;
      }
      plain = false;
      close = static_cast<std::size_t>(static_cast<const char*>(b) - text.data()) + 2;
      if (close > text.size()) return {};
    }
    std::size_t after = close + 1;
    while (after < text.size() && is_json_space(text[after])) ++after;
    const bool is_key = after < text.size() && text[after] == ':';
    const std::string_view body = text.substr(open + 1, close - open - 1);
    if (!is_key) {
      if (plain && body.size() >= kLongString) {
        // Both scans take eight bytes at a time: the strings worth lifting are long.
        if (!has_c0_control(body) && is_valid_utf8(body)) {
          out.skeleton.append(text.substr(copied, open + 1 - copied));
          copied = close;
          out.strings.emplace_back(ordinal, std::string(body));
        }
      }
      ++ordinal;
    }
    pos = close + 1;
  }
  if (out.strings.empty()) return {};
  out.skeleton.append(text.substr(copied));
  return out;
}

// Reads the skeleton and puts the lifted strings back; throws as nlohmann does.
nlohmann::json parse_lifted(LiftedStrings& lifted) {
  std::size_t ordinal = 0;
  std::size_t next = 0;
  auto put_back = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::value && parsed.is_string()) {
      if (next < lifted.strings.size() && lifted.strings[next].first == ordinal) {
        parsed = std::move(lifted.strings[next].second);
        ++next;
      }
      ++ordinal;
    }
    return true;
  };
  // Lone surrogate escapes are read as U+FFFD here too; the lifted strings hold none.
  if (may_hold_surrogate_escape(lifted.skeleton)) {
    return nlohmann::json::parse(replace_lone_surrogate_escapes(lifted.skeleton), put_back);
  }
  return nlohmann::json::parse(lifted.skeleton, put_back);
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
    const long unit = json_escape_unit(text, i);
    if (!is_surrogate(unit)) {
      // Some other escape: copy it and the character it escapes.
      out += text.substr(i, 2);
      i += 2;
      continue;
    }
    if (is_high_surrogate(unit)) {
      if (is_low_surrogate(json_escape_unit(text, i + 6))) {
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
  // nlohmann's reader takes a NUL byte for the end of the text. JSON holds none, not even
  // inside a string, so a text with one is refused whole rather than read up to it.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    const auto offset = static_cast<const char*>(nul) - text.data();
    return fail("invalid JSON: a NUL byte at offset " + std::to_string(offset));
  }
  try {
    if (text.size() >= kLongString) {
      LiftedStrings lifted = lift_long_strings(text);
      if (!lifted.strings.empty()) {
        try {
          return parse_lifted(lifted);
        } catch (const nlohmann::json::exception&) {
          // Not reached for a page's JSON.stringify text; the whole text, read as usual,
          // names the fault where it is.
        }
      }
    }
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
