#pragma once
// WebKit's sandbox for the web processes, which run the pages' code: each gets its own mount,
// pid, network and uts namespaces under bubblewrap, a seccomp filter and no new privileges,
// and sees only the system's libraries and data, the display and what is added here.

#include <webkit2/webkit2.h>

#include "webapp/base/result.hpp"

namespace webapp {

// Turns the sandbox on for `context`, before its first view. Fails, naming the cause and what
// the user can do, when bubblewrap cannot make its namespaces here: WebKit would otherwise
// end the application when it starts the first web process. Nothing is checked when the user
// has turned the sandbox off with WebKit's own WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS.
Result<void> confine_web_processes(WebKitWebContext* context);

}  // namespace webapp
