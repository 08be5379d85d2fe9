/*
 * Ends the whole program when a single test runs too long. limit_each_test() starts a detached
 * thread and registers a listener with GoogleTest; the listener sets a deadline as a test starts
 * and clears it as the test ends, and the thread sleeps until that deadline changes or passes.
 * They share one WatchState, whose mutex guards the test name and the deadline.
 */
#include "tests/support/test_time_limit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace webapp::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Shared with the watching thread, which never ends: never destroyed, so the program's exit
// does not wait on a condition variable the thread still waits on.
struct WatchState {
  std::chrono::seconds limit{};
  std::mutex mutex;
  std::condition_variable changed;
  std::string test;
  // Empty between tests; the thread then waits without a timeout.
  std::optional<Clock::time_point> deadline;
};

[[noreturn]] void watch(WatchState& state) {
  std::unique_lock lock(state.mutex);
  while (true) {
    // The deadline is read again after a timeout: the test may have ended, or the next one
    // started, while the thread was waiting to get the mutex back.
    if (!state.deadline) {
      state.changed.wait(lock);
    } else if (state.changed.wait_until(lock, *state.deadline) == std::cv_status::timeout &&
               state.deadline && Clock::now() >= *state.deadline) {
      std::fprintf(stderr,
                   "%s: Failure\n%s did not end within its time limit of %lld s: something "
                   "waited without a bound of its own, or blocked the main thread\n"
                   "[  FAILED  ] %s (time limit)\n",
                   state.test.c_str(), state.test.c_str(),
                   static_cast<long long>(state.limit.count()), state.test.c_str());
      // _exit does not flush stdio, so the message is pushed out here.
      std::fflush(stderr);
      // The main thread is stuck, so nothing may run on its behalf: no destructors.
      ::_exit(1);
    }
  }
}

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(WatchState& state) : m_state(state) {}

  void OnTestStart(const ::testing::TestInfo& test) override {
    std::lock_guard lock(m_state.mutex);
    m_state.test = std::string(test.test_suite_name()) + "." + test.name();
    m_state.deadline = Clock::now() + m_state.limit;
    m_state.changed.notify_all();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(m_state.mutex);
    m_state.deadline.reset();
    m_state.changed.notify_all();
  }

 private:
  WatchState& m_state;
};

}  // namespace

std::chrono::seconds test_time_limit(std::chrono::seconds fallback) {
  const char* text = std::getenv("WEBAPP_TEST_TIME_LIMIT");
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  // Text such as 90s, 0 or -5 gives the fallback; 120 gives two minutes.
  if (*end != '\0' || seconds <= 0) return fallback;
  return std::chrono::seconds(seconds);
}

void limit_each_test(std::chrono::seconds limit) {
  auto* state = new WatchState;
  // Set before the thread starts, which only reads it.
  state->limit = limit;
  std::thread([state] { watch(*state); }).detach();
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(*state));
}

}  // namespace webapp::testing
