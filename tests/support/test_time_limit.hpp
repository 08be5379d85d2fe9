#pragma once
// A time limit of the test program's own for each test, below ctest's timeout. A test whose
// main thread blocks (a wait that lost its bound, a main loop that never runs again) cannot
// fail through its own timeouts, which need the main loop; past the limit a watchdog thread
// names the test and what it was doing, and ends the program with a failure instead of
// leaving ctest to kill a silent hang.

#include <chrono>

namespace webapp::testing {

// The limit from WEBAPP_TEST_TIME_LIMIT (seconds; the test registration sets it from the
// test's ctest timeout), else `fallback`.
std::chrono::seconds test_time_limit(std::chrono::seconds fallback = std::chrono::seconds(90));

// Arms the watchdog at the start of every test and disarms it at its end. Call once, after
// InitGoogleTest.
void limit_each_test(std::chrono::seconds limit);

}  // namespace webapp::testing
