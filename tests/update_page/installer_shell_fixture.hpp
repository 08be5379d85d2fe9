#pragma once
// For shell runs whose installers outlive the shell: each installer appends its pid to
// installers.log in the run's folder, and the test kills them by pid when it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_display.hpp"
#include "tests/update_page/shell_run.hpp"

namespace kelvo::testing {

// The pids the run's installers recorded so far.
inline std::vector<pid_t> recorded_installers(const ShellRun& run) {
  std::vector<pid_t> pids;
  std::ifstream in(run.dir() / "installers.log");
  for (std::string line; std::getline(in, line);) pids.push_back(std::stoi(line));
  return pids;
}

// Waits until `count` installers recorded themselves.
inline std::vector<pid_t> wait_for_installers(const ShellRun& run, std::size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (recorded_installers(run).size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return recorded_installers(run);
}

class InstallerShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(has_display()) << "needs a display (run under xvfb-run or weston)";
  }
  void TearDown() override {
    for (const pid_t pid : m_installers) kill(pid, SIGKILL);
  }

  // The installers are no children of the test: they are only ever signalled by pid.
  std::vector<pid_t> m_installers;
};

}  // namespace kelvo::testing
