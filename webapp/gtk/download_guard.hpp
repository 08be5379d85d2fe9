#pragma once

#include <webkit2/webkit2.h>

namespace webapp {

// Takes over the context's downloads. A page may start one only from its top document or on
// a user gesture in the frame that starts it (see navigation_guard.hpp); any other is
// cancelled before a file is made. Pages and servers name downloads, so nothing about them
// is trusted: WebKit writes the body into a private folder of ours made for that download
// inside the user's download folder, and the finished file is then moved in under a safe
// name that nothing uses, without ever replacing what exists. A download that fails, is
// cancelled, ends short of its announced length or is still running when the context goes
// leaves no file behind.
void guard_downloads(WebKitWebContext* context);

}  // namespace webapp
