#pragma once
// JavaScript strings as the bytes the UI process receives.

#include <glib.h>
#include <jsc/jsc.h>

namespace webapp::webext {

// The whole of a JavaScript string as UTF-8, NULs included and each lone surrogate as U+FFFD
// (as the page's TextEncoder would write it); no bytes for a value that is not a string.
// Never only the part before a lone surrogate, where JSC's own conversion stops.
GBytes* string_as_utf8(JSCValue* value);

}  // namespace webapp::webext
