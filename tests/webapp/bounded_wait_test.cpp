// The bounded wait on one child: a child that ends in time is reaped with its status, one that
// does not is left running and unreaped, and no other child is ever taken.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "webapp/base/child_process.hpp"

namespace webapp {
namespace {

using namespace std::chrono_literals;

// Starts real shell children and compares what wait_for_exit_within answers with what the kernel
// then says through waitpid and kill. start_shell records a failure and returns -1 when the spawn
// fails, so the tests assert a positive pid before using it: waitpid takes -1 as any child, and
// kill takes it as every process it may signal.
pid_t start_shell(const std::string& script) {
  auto pid = spawn_process("/bin/sh", {"-c", script}, {.search_path = false});
  EXPECT_TRUE(pid.has_value());
  return pid ? *pid : -1;
}

struct EndedCase {
  const char* name;
  const char* script;
  int status;
  friend void PrintTo(const EndedCase& row, std::ostream* out) { *out << row.name; }
};

class BoundedWaitEndedTest : public ::testing::TestWithParam<EndedCase> {};

TEST_P(BoundedWaitEndedTest, AnswersTheStatusOfAChildThatEndsInTime) {
  const pid_t pid = start_shell(GetParam().script);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_exit_within(pid, 20s), std::optional<int>(GetParam().status));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1) << "the child was not reaped";
  EXPECT_EQ(errno, ECHILD);
}

// $$ is the shell's own pid, so that row's child ends by a signal; its -1 still differs from the
// nullopt of a timeout.
const EndedCase kEndedCases[] = {
    {"Success", "exit 0", 0},
    {"Failure", "exit 3", 3},
    {"KilledBySignal", "kill -9 $$", -1},
    {"AfterAWhile", "sleep 0.2; exit 7", 7},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoundedWaitEndedTest, ::testing::ValuesIn(kEndedCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(BoundedWaitTest, LeavesAChildThatOutlastsTheBoundRunningAndUnreaped) {
  // exec turns the shell into the sleep, so the SIGKILL below hits the sleep itself and leaves no
  // orphan.
  const pid_t pid = start_shell("exec sleep 1000");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_exit_within(pid, 100ms), std::nullopt);
  // Signal 0 only probes for existence and succeeds on a zombie too; the waitpid below, answering
  // 0, shows the child still runs.
  EXPECT_EQ(kill(pid, 0), 0) << "the child was signalled or reaped";
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still running, still ours to reap";
  kill(pid, SIGKILL);
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

TEST(BoundedWaitTest, TakesNoOtherChild) {
  // The bystander exits at once while the other child sleeps 0.2 s, so a wait on any child would
  // probably collect status 5 first.
  const pid_t bystander = start_shell("exit 5");
  const pid_t waited = start_shell("sleep 0.2; exit 0");
  ASSERT_GT(bystander, 0);
  ASSERT_GT(waited, 0);
  EXPECT_EQ(wait_for_exit_within(waited, 20s), std::optional<int>(0));
  int status = 0;
  ASSERT_EQ(waitpid(bystander, &status, 0), bystander) << "someone took the bystander's status";
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

}  // namespace
}  // namespace webapp
