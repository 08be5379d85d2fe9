#pragma once

#include <webkit2/webkit2.h>

namespace webapp {

// Takes over where the context's downloads are written. Pages (any frame, with or without a
// gesture) start downloads and name them, so nothing about them is trusted: each one goes
// into the user's download folder under a safe name that nothing uses yet, reserved before
// WebKit is given it, and what already exists is never replaced or removed. A download that
// fails, is cancelled or ends short of its announced length leaves no file behind.
void guard_downloads(WebKitWebContext* context);

}  // namespace webapp
