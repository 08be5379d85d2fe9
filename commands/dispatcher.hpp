#pragma once

#include "webapp/core/invocation.hpp"

namespace kelvo::commands {

// The application's command handler: decodes the arguments of the six commands, runs the
// command and answers the page once. Returns false, doing nothing, for any other name.
bool dispatch_invocation(webapp::Invocation& invocation);

}  // namespace kelvo::commands
