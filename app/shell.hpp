#pragma once

#include "app/setup.hpp"

namespace kelvo::app {

// Builds the application from the generated configuration and runs it until it exits.
// Start-up failures are reported on standard error and end the process at once.
int run_shell(const StartupValues& values);

}  // namespace kelvo::app
