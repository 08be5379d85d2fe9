// The shell as a desktop starts it at log-in, before the network is up: the panel's server
// cannot be reached at first, and the window brings the panel up once it can, with the
// shell's own waits (steps of 5 s, then 10 s, ..., each wait between half its step and the
// step), so each case takes some 15 s.

#include <thread>

#include "tests/shell/shell_fixture.hpp"

namespace kelvo::shell_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPanelPath = "/panel";
constexpr const char* kShownPath = "/shown.png";
// How long the server stays away, from the shell's start or from its first attempt.
constexpr auto kAway = 8s;
// The panel must be up within a minute of its server.
constexpr auto kLoadAfterServerLimit = 60s;

// The panel, which shows that it was shown by asking for its picture.
HttpResponse panel(const HttpRequest& request) {
  HttpResponse response;
  if (request.target == kShownPath) {
    response.status = 404;
  } else {
    response.body =
        std::string("<!doctype html><title>panel</title><img src='") + kShownPath + "'>";
  }
  return response;
}

size_t count(const HttpRecorder& server, const std::string& target) {
  size_t n = 0;
  for (const auto& r : server.requests()) {
    if (r.target == target) ++n;
  }
  return n;
}

bool shown(const HttpRequest& r) { return r.target == kShownPath; }

TEST_F(ShellTest, APanelWhoseServerIsDownAtStartComesUpWhenTheServerDoes) {
  HttpRecorder server(panel, /*listening=*/false);
  const auto started = Clock::now();
  auto runner = start_runner(server.origin() + kPanelPath);
  auto window = wait_for_window(*runner);
  ASSERT_TRUE(window);
  std::this_thread::sleep_until(started + kAway);
  ASSERT_TRUE(runner->running()) << runner->describe();
  server.start_listening();

  EXPECT_TRUE(server.wait_for(shown, kLoadAfterServerLimit))
      << "the panel did not come within a minute of its server: " << runner->describe();
  EXPECT_EQ(count(server, kPanelPath), 1u);
  close_and_expect_success(*runner, *window);
}

TEST_F(ShellTest, AServerThatResetsEveryConnectionAtFirstSeesOnlyTheAttemptsTheBackOffAllows) {
  // The recorder's handler runs on its thread, one request at a time.
  std::optional<Clock::time_point> first;
  HttpRecorder server([&](const HttpRequest& request) {
    const auto now = Clock::now();
    if (!first) first = now;
    if (now < *first + kAway) {
      HttpResponse reset;
      reset.reset = true;
      return reset;
    }
    return panel(request);
  });
  auto runner = start_runner(server.origin() + kPanelPath);
  auto window = wait_for_window(*runner);
  ASSERT_TRUE(window);

  ASSERT_TRUE(server.wait_for(shown, kAway + kLoadAfterServerLimit)) << runner->describe();
  // Each wait is drawn between half its step and the step: the server resets at 0 s and
  // between 2.5 s and 5 s; the attempt between 7.5 s and 15 s is answered, or, coming before
  // 8 s, reset too, and the one after it is answered.
  const size_t attempts = count(server, kPanelPath);
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, 4u);
  close_and_expect_success(*runner, *window);
}

}  // namespace
}  // namespace kelvo::shell_test
