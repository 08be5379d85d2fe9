#pragma once
// The user's languages, as the web sees them (navigator.languages, Accept-Language), from the
// locale variables that choose the language of a program's messages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webapp {

// The values of the locale variables; an empty value counts as unset, as it does for the C
// library.
struct LocaleVariables {
  std::string_view lc_all;
  std::string_view lc_messages;
  std::string_view language;  // GNU's colon-separated list, "de:fr"
  std::string_view lang;
};

// A POSIX locale name ("fa_IR.UTF-8", "sr_RS@latin", "C") as a BCP 47 language tag ("fa-IR",
// "sr-Latn-RS", "en-US"); nothing for a name that is no locale.
std::optional<std::string> language_tag_from_locale(std::string_view locale);

// The user's languages, most wanted first, each regional tag followed by its base language
// ("fa-IR", "fa"). The locale comes from LC_ALL, else LC_MESSAGES, else LANG; LANGUAGE takes
// over unless that locale is C or POSIX (or no locale at all), as the C library does for
// messages. Never empty: without any usable value it is "en-US".
std::vector<std::string> preferred_languages(const LocaleVariables& variables);

}  // namespace webapp
