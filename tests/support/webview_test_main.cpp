// main() for test programs that drive a real window.

#include "tests/support/webview_test.hpp"

int main(int argc, char** argv) { return webapp::testing::run_real_window_tests(argc, argv); }
