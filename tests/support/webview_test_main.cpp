// main() for test programs that drive a real window: GTK starts once, in a test environment,
// so the tests can still be listed without a display.

#include <gtest/gtest.h>

#include "tests/support/webview_test.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new webapp::testing::GtkEnvironment);
  return RUN_ALL_TESTS();
}
