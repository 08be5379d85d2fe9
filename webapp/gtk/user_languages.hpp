#pragma once

#include <webkit2/webkit2.h>

namespace webapp {

// Gives the context's pages (navigator.languages, Accept-Language, the default locale of
// Intl) the user's languages, from the locale variables that choose a program's messages,
// rather than WebKit's own guess from the character-type locale, which turns C.UTF-8 into
// the invalid tag "C" and ignores LANGUAGE.
void apply_user_languages(WebKitWebContext* context);

}  // namespace webapp
