#pragma once
// Which display a test run uses. The test script runs the integration tests once on X11 and
// once on Wayland, and tells the tests which run it is through KELVO_TEST_DISPLAY ("x11",
// the default, or "wayland"); the programs under test never read it.

#include <cstdlib>
#include <string_view>

namespace kelvo::testing {

inline bool wayland_run() {
  const char* display = std::getenv("KELVO_TEST_DISPLAY");
  return display && std::string_view(display) == "wayland";
}

// Whether the test's environment names a display at all.
inline bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace kelvo::testing
