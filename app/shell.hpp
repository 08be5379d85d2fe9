#pragma once

#include <functional>

#include "app/setup.hpp"

namespace kelvo::app {

// Builds the application from the generated configuration and runs it until it exits.
// Start-up failures are reported on standard error and end the process at once.
// `after_setup`, when given, runs right after the setup step (tests watch the window with it).
int run_shell(const StartupValues& values,
              const std::function<void(const webapp::AppHandle&)>& after_setup = {});

}  // namespace kelvo::app
