// A web process that dies leaves a blank window; the shell reloads the page, but only three
// times a minute, so a page that keeps killing its renderer cannot spin the machine.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "tests/shell/shell_fixture.hpp"

namespace kelvo::shell_test {
namespace {

TEST_F(ShellTest, KilledWebProcessIsReloadedThreeTimesAMinuteThenLeftDown) {
  const std::string loaded = std::string("loaded ") + kBuiltInPage;
  auto runner = start_runner("");
  ASSERT_TRUE(wait_for_line(*runner, loaded));
  auto window = wait_for_window(*runner);
  ASSERT_TRUE(window);

  std::set<pid_t> killed;
  auto kill_web_process = [&] {
    std::vector<pid_t> live;
    const bool found = wait_until(
        [&] {
          live.clear();
          for (pid_t pid : descendants_running(runner->pid(), "WebKitWebProcess")) {
            if (!killed.count(pid)) live.push_back(pid);
          }
          return !live.empty();
        },
        kLoadLimit);
    if (!found) return false;
    for (pid_t pid : live) {
      kill(pid, SIGKILL);
      killed.insert(pid);
    }
    return true;
  };

  auto slowest = 0ms;
  for (size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(kill_web_process()) << "no live web process under " << runner->describe();
    ASSERT_TRUE(wait_for_line(*runner, "terminated", round));
    ASSERT_TRUE(wait_for_line(*runner, loaded, round + 1));
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start));
  }

  // The fourth death within the minute is not answered. Give it far longer than any reload
  // above took before deciding none is coming.
  ASSERT_TRUE(kill_web_process()) << "no live web process under " << runner->describe();
  ASSERT_TRUE(wait_for_line(*runner, "terminated", 4));
  const auto quiet = std::max<std::chrono::milliseconds>(2s, 5 * slowest);
  EXPECT_FALSE(wait_until([&] { return count_lines(runner->out_lines(), loaded) > 4; }, quiet))
      << "reloaded a fourth time: " << runner->describe();
  EXPECT_TRUE(descendants_running(runner->pid(), "WebKitWebProcess").empty())
      << "a new web process was started";

  // The shell itself lives on with its window.
  EXPECT_TRUE(runner->running());
  EXPECT_EQ(probe().windows_of(runner->pid()), std::vector<WindowId>{*window});
  close_and_expect_success(*runner, *window);
}

}  // namespace
}  // namespace kelvo::shell_test
