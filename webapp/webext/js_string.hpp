#pragma once
// JavaScript strings as the bytes the UI process receives.

#include <glib.h>
#include <jsc/jsc.h>

#include "webapp/base/gobject_ptr.hpp"

namespace webapp::webext {

// The whole of a JavaScript string as UTF-8, NULs included and each lone surrogate as U+FFFD
// (as the page's TextEncoder would write it); no bytes for a value that is not a string.
// Never only the part before a lone surrogate, where JSC's own conversion stops: `length`,
// the string's length in UTF-16 code units, shows whether that conversion went to the end.
GBytesPtr string_as_utf8(JSCValue* value, double length);

// The length of a string in UTF-16 code units, read from the string itself (a primitive
// string's length cannot be redefined by the page). Costs some microseconds: where a call's
// own page code knows the length, it passes it instead.
double string_length(JSCValue* value);

}  // namespace webapp::webext
