// The whole shell process through the hand-off: the page streams an installer and installs
// it. After a successful install the page receives the path and the shell ends with status 0
// about 0.9 s later, while the installer it started goes on running; after a failed one the
// page hears the system's error and the shell stays open and keeps answering.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_display.hpp"
#include "tests/update_page/installer_shell_fixture.hpp"
#include "tests/update_page/shell_run.hpp"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;

// An installer that records its pid beside the scratch folder (it is run by its full path),
// then outlives the shell.
constexpr const char* kRecordingInstaller =
    "#!/bin/sh\necho $$ >> \"${0%/*}/../installers.log\"\nexec sleep 20\n";

// Begins a download of `bytes` as `filename` and sends them as one chunk.
std::string download(const std::string& filename, std::string_view bytes) {
  return "const bytes = " + js_bytes(bytes) +
         ";\n"
         "await __KELVO__.invoke('kelvo_update_begin', {filename: '" +
         filename +
         "', total: bytes.length});\n"
         "await __KELVO__.invoke('kelvo_update_chunk', {data: btoa(bytes)});\n";
}

// Installs, then waits 1.5 s (well past the 0.9 s a started installer gives the shell) and
// asks for a command's answer: {install: the rejection, waited: ms, later: its type}.
constexpr const char* kInstallThenKeepAsking = R"(
  let install = 'started';
  try { await __KELVO__.invoke('kelvo_update_install'); } catch (e) { install = e; }
  const t0 = performance.now();
  await new Promise(r => setTimeout(r, 1500));
  const later = await __KELVO__.invoke('tts_available');
  return {install, waited: performance.now() - t0, later: typeof later};)";

// Seconds from `page_ms` (the page's Date.now() just before it asked to install) to `when`.
// The exit timer starts only after that moment, so however late the test sees the page's
// answer, the shell cannot end sooner than the delay after it.
double seconds_since_page_time(std::chrono::system_clock::time_point when,
                               const nlohmann::json& page_ms) {
  const auto page_time =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(page_ms.get<std::int64_t>()));
  return std::chrono::duration<double>(when - page_time).count();
}

using ShellExitTest = InstallerShellTest;

TEST_F(ShellExitTest, AfterASuccessfulInstallTheShellEndsWithStatusZeroAndTheInstallerRuns) {
  ShellRun run({download("Kelvo-next.AppImage", kRecordingInstaller) + R"(
                  const before = Date.now();
                  return {path: await __KELVO__.invoke('kelvo_update_install'), before};)",
                {}});
  ASSERT_TRUE(run.started());
  const auto outcome = run.wait_for_outcome(30s);
  ASSERT_TRUE(outcome) << run.describe();
  ASSERT_TRUE(outcome->starts_with("ok ")) << *outcome;
  const auto answer = nlohmann::json::parse(outcome->substr(3));
  EXPECT_EQ(answer["path"], (run.scratch_dir() / "Kelvo-next.AppImage").string());

  const auto status = run.wait_for_exit(30s);
  ASSERT_TRUE(status) << "the shell did not exit; it printed: " << run.describe();
  EXPECT_EQ(*status, 0);
  EXPECT_GE(seconds_since_page_time(*run.exit_wall_time(), answer["before"]), 0.9)
      << "the shell must give the page time to hear the answer";
  const auto after = std::chrono::duration<double>(*run.exit_time() - *run.outcome_time()).count();
  EXPECT_LE(after, 5.0);

  m_installers = wait_for_installers(run, 1);
  ASSERT_EQ(m_installers.size(), 1u);
  EXPECT_TRUE(process_running(m_installers[0])) << "the installer stopped with the shell";
}

TEST_F(ShellExitTest, TwoInstallsWithinTheDelayStartTwoInstallersAndTheShellEndsOnce) {
  ShellRun run({download("Kelvo-next.AppImage", kRecordingInstaller) + R"(
                  const before = Date.now();
                  const first = await __KELVO__.invoke('kelvo_update_install');
                  const t0 = performance.now();
                  const second = await __KELVO__.invoke('kelvo_update_install');
                  return {same: first === second, apart: performance.now() - t0, before};)",
                {}});
  ASSERT_TRUE(run.started());
  const auto outcome = run.wait_for_outcome(30s);
  ASSERT_TRUE(outcome) << run.describe();
  ASSERT_TRUE(outcome->starts_with("ok ")) << *outcome;
  const auto answer = nlohmann::json::parse(outcome->substr(3));
  EXPECT_EQ(answer["same"], true);
  ASSERT_LT(answer["apart"].get<double>(), 900.0) << "the second install came too late to test";

  const auto status = run.wait_for_exit(30s);
  ASSERT_TRUE(status) << "the shell did not exit; it printed: " << run.describe();
  EXPECT_EQ(*status, 0) << run.describe();
  EXPECT_GE(seconds_since_page_time(*run.exit_wall_time(), answer["before"]), 0.9);
  const auto after = std::chrono::duration<double>(*run.exit_time() - *run.outcome_time()).count();
  EXPECT_LE(after, 5.0);

  m_installers = wait_for_installers(run, 2);
  ASSERT_EQ(m_installers.size(), 2u);
  EXPECT_NE(m_installers[0], m_installers[1]);
  for (const pid_t pid : m_installers) EXPECT_TRUE(process_running(pid)) << pid;
}

// A failed hand-off answers the system's error, asks for no exit, and leaves the shell
// serving the page.
struct RefusedHandoff {
  const char* name;
  const char* filename;
  bool random_bytes;                // an installer of random bytes, else the recording script
  std::optional<std::string> path;  // the shell's PATH; the test's own when absent
  const char* error;
};

void PrintTo(const RefusedHandoff& c, std::ostream* os) { *os << c.name; }

class RefusedHandoffTest : public ShellExitTest,
                           public ::testing::WithParamInterface<RefusedHandoff> {};

TEST_P(RefusedHandoffTest, AnswersTheSystemErrorAndTheShellKeepsAnswering) {
  const RefusedHandoff& c = GetParam();
  std::string bytes = kRecordingInstaller;
  if (c.random_bytes) {
    std::mt19937 random(7);
    bytes.assign(4096, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    bytes[0] = '\0';  // neither "#!" nor an ELF header: the kernel refuses it
  }
  ShellRun run({download(c.filename, bytes) + kInstallThenKeepAsking, c.path});
  ASSERT_TRUE(run.started());
  const auto outcome = run.wait_for_outcome(30s);
  ASSERT_TRUE(outcome) << run.describe();
  ASSERT_TRUE(outcome->starts_with("ok ")) << *outcome;
  const auto answer = nlohmann::json::parse(outcome->substr(3));
  EXPECT_EQ(answer["install"], c.error);
  EXPECT_GE(answer["waited"].get<double>(), 1500.0);
  EXPECT_EQ(answer["later"], "boolean") << "the shell stopped answering";

  // Still there after the answer, with nothing started, until the test closes it.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(run.running()) << run.describe();
  EXPECT_TRUE(recorded_installers(run).empty());
  EXPECT_TRUE(run.terminate().has_value()) << "the shell did not end on SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedHandoffTest,
    ::testing::Values(RefusedHandoff{"AppImageOfRandomBytes", "Kelvo-next.AppImage", true,
                                     std::nullopt, "Exec format error (os error 8)"},
                      // No directory on PATH exists, so there is no xdg-open at all.
                      RefusedHandoff{"DebWithoutXdgOpen", "Kelvo-next.deb", false,
                                     "/nonexistent-kelvo-test-bin",
                                     "No such file or directory (os error 2)"}),
    [](const ::testing::TestParamInfo<RefusedHandoff>& param_info) {
      return std::string(param_info.param.name);
    });

// A file-size limit makes the chunk that crosses it fail with the system's error; the shell
// stays up, the file keeps exactly the acknowledged bytes, and smaller chunks go on.
// The limit is above the largest window buffer of the test displays (1920x1080, 8 MB), which
// on Wayland are files under the same limit.
TEST(ShellFileSizeLimit, TheCrossingChunkFailsAndTheShellStaysUp) {
  ASSERT_TRUE(has_display()) << "needs a display (run under xvfb-run or weston)";
  ShellRunOptions options;
  options.file_size_limit = 12 << 20;
  options.script = R"(
    const chunk = (n) => btoa('x'.repeat(n));
    await __KELVO__.invoke('kelvo_update_begin', {filename: 'big.deb'});
    const first = await __KELVO__.invoke('kelvo_update_chunk', {data: chunk(7000000)});
    let crossing;
    try { crossing = await __KELVO__.invoke('kelvo_update_chunk', {data: chunk(7000000)}); }
    catch (e) { crossing = e; }
    const after = await __KELVO__.invoke('kelvo_update_chunk', {data: chunk(1000)});
    return [first, crossing, after];)";
  ShellRun run(options);
  ASSERT_TRUE(run.started());
  const auto outcome = run.wait_for_outcome(std::chrono::seconds(30));
  ASSERT_TRUE(outcome.has_value()) << run.describe();
  EXPECT_EQ(*outcome, R"js(ok [7000000,"File too large (os error 27)",7001000])js");
  EXPECT_TRUE(run.running()) << "the limit killed the shell";
  EXPECT_EQ(fs::file_size(run.scratch_dir() / "big.deb"), 7001000u);
  run.terminate();
}

// A limit below a window buffer: X11 keeps its buffers in the server, so the shell starts as
// usual; on Wayland GTK would crash at its first frame, so the shell says why and ends first.
TEST(ShellFileSizeLimit, BelowAWindowBufferTheShellStartsOnlyWhereBuffersAreNoFiles) {
  ASSERT_TRUE(has_display()) << "needs a display (run under xvfb-run or weston)";
  ShellRunOptions options;
  options.file_size_limit = 1 << 20;
  options.script = "return 'drawn';";
  ShellRun run(options);
  ASSERT_TRUE(run.started());
  if (!wayland_run()) {
    const auto outcome = run.wait_for_outcome(std::chrono::seconds(30));
    ASSERT_TRUE(outcome.has_value()) << run.describe();
    EXPECT_EQ(*outcome, R"(ok "drawn")");
    EXPECT_TRUE(run.running());
    run.terminate();
    return;
  }
  const auto status = run.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "still running under the limit: " << run.errors();
  EXPECT_EQ(*status, 1) << "a failure status, not a crash: " << run.errors();
  EXPECT_EQ(run.printed(), "") << "a page was loaded";
  EXPECT_NE(run.errors().find("error while running kelvo desktop shell: the file-size limit of "
                              "1048576 bytes is smaller than a window buffer on this display ("),
            std::string::npos)
      << run.errors();
}

}  // namespace
}  // namespace kelvo::testing
