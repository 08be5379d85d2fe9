#include "webapp/core/preferred_languages.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace webapp {
namespace {

constexpr std::string_view kUntranslated = "en-US";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_of(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}

// The C library's own locale, whose messages are the untranslated ones.
bool is_c_locale(std::string_view head) { return head == "C" || head == "POSIX"; }

// What a locale's "@modifier" says in a language tag: a script, a variant, or nothing.
struct ModifierMeaning {
  std::string_view modifier;
  std::string_view script;
  std::string_view variant;
};
constexpr std::array<ModifierMeaning, 4> kModifiers{{
    {"latin", "Latn", ""},
    {"cyrillic", "Cyrl", ""},
    {"devanagari", "Deva", ""},
    {"valencia", "", "valencia"},
}};

struct ParsedLocale {
  std::string language;  // lower case
  std::string script;    // title case, or empty
  std::string region;    // upper case, or empty
  std::string variant;
  bool untranslated = false;  // C or POSIX, with or without a codeset
};

// language[_territory][.codeset][@modifier]
std::optional<ParsedLocale> parse_locale(std::string_view name) {
  std::string_view modifier;
  if (const auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
    if (modifier.empty() || !all_of(modifier, is_ascii_alnum)) return std::nullopt;
  }
  if (const auto dot = name.find('.'); dot != std::string_view::npos) {
    const std::string_view codeset = name.substr(dot + 1);
    name = name.substr(0, dot);
    const bool codeset_ok =
        !codeset.empty() && std::all_of(codeset.begin(), codeset.end(), [](char c) {
          return is_ascii_alnum(c) || c == '-' || c == '_';
        });
    if (!codeset_ok) return std::nullopt;
  }
  ParsedLocale parsed;
  if (is_c_locale(name)) {
    parsed.untranslated = true;
    return parsed;
  }
  std::string_view language = name;
  std::string_view territory;
  if (const auto underscore = name.find('_'); underscore != std::string_view::npos) {
    language = name.substr(0, underscore);
    territory = name.substr(underscore + 1);
    const bool territory_ok = (territory.size() == 2 && all_of(territory, is_ascii_alpha)) ||
                              (territory.size() == 3 && all_of(territory, is_ascii_digit));
    if (!territory_ok) return std::nullopt;
  }
  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_ascii_alpha))
    return std::nullopt;
  for (char c : language) parsed.language.push_back(lower(c));
  for (char c : territory) parsed.region.push_back(upper(c));
  std::string lowered_modifier;
  for (char c : modifier) lowered_modifier.push_back(lower(c));
  for (const auto& meaning : kModifiers) {
    if (lowered_modifier != meaning.modifier) continue;
    parsed.script = meaning.script;
    parsed.variant = meaning.variant;
  }
  // Any other modifier ("euro", a collation) has no place in a language tag.
  return parsed;
}

std::string join_subtags(std::initializer_list<std::string_view> subtags) {
  std::string tag;
  for (std::string_view subtag : subtags) {
    if (subtag.empty()) continue;
    if (!tag.empty()) tag.push_back('-');
    tag.append(subtag);
  }
  return tag;
}

void add_unique(std::vector<std::string>& list, std::string tag) {
  if (std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(std::move(tag));
}

// The tag of `locale`, then its base language (the tag without region and variant).
void add_locale(std::vector<std::string>& list, std::string_view locale) {
  const auto parsed = parse_locale(locale);
  if (!parsed) return;
  if (parsed->untranslated) {
    // No language chosen: the web's usual default, as WebKit itself uses for C.
    add_unique(list, std::string(kUntranslated));
    return;
  }
  add_unique(list,
             join_subtags({parsed->language, parsed->script, parsed->region, parsed->variant}));
  add_unique(list, join_subtags({parsed->language, parsed->script}));
}

std::string_view first_set(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values)
    if (!value.empty()) return value;
  return {};
}

}  // namespace

std::optional<std::string> language_tag_from_locale(std::string_view locale) {
  const auto parsed = parse_locale(locale);
  if (!parsed) return std::nullopt;
  if (parsed->untranslated) return std::string(kUntranslated);
  return join_subtags({parsed->language, parsed->script, parsed->region, parsed->variant});
}

std::vector<std::string> preferred_languages(const LocaleVariables& variables) {
  const std::string_view locale =
      first_set({variables.lc_all, variables.lc_messages, variables.lang});
  std::vector<std::string> list;
  // The C library ignores LANGUAGE when the messages locale is C itself (not C.UTF-8), and
  // when that locale cannot be set at all.
  const auto parsed = parse_locale(locale);
  const bool language_counts = parsed && !is_c_locale(locale);
  if (language_counts) {
    std::string_view rest = variables.language;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add_locale(list, rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // A LANGUAGE of nothing usable leaves the locale's own language.
  if (list.empty()) add_locale(list, locale);
  if (list.empty()) list.emplace_back(kUntranslated);
  return list;
}

}  // namespace webapp
