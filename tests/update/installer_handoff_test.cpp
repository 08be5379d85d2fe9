#include "commands/installer_handoff.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "tests/update/update_fixture.hpp"
#include "webapp/base/system_error.hpp"

namespace kelvo::commands::testing {
namespace {

using namespace std::string_literals;

// Real children: the installers are small shell scripts that record how they were started
// (arguments, and where their standard output and error go) in a file of the test's own.
class HandoffTest : public RecordingChildrenTest {
 protected:
  std::string recording_script() const {
    return "#!/bin/sh\necho \"$0|$*|$(readlink /proc/$$/fd/1)|$(readlink /proc/$$/fd/2)\" >> '" +
           record().string() + "'\n";
  }

  // A recording stand-in for the desktop's opener.
  void install_xdg_open() const {
    write_file(bin() / "xdg-open", recording_script());
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  }

  bool exit_requested() const {
    return wait_until([&] { return fake->exit_requests() > 0; });
  }
};

// The checks come before anything is started; each failure leaves the shell as it was.
enum class Before { nothing, begin_only, announced_more, file_grew, file_deleted, file_replaced };

struct CheckCase {
  const char* name;
  Before setup;
  const char* message;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class InstallCheckTest : public HandoffTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(InstallCheckTest, FailsBeforeStartingAnything) {
  install_xdg_open();
  const std::string bytes(100, 'i');
  fs::path path;
  switch (GetParam().setup) {
    case Before::nothing:
      break;
    case Before::begin_only:
      path = kelvo_update_begin(slot, "kelvo.deb", 100).value();
      break;
    case Before::announced_more:
      download("kelvo.deb", bytes, 120);
      break;
    case Before::file_grew:
      // The size on disk is what is checked first, whatever was announced.
      download("kelvo.deb", bytes, 120);
      std::ofstream(scratch() / "kelvo.deb", std::ios::app) << "more";
      break;
    case Before::file_deleted:
      download("kelvo.deb", bytes, 100);
      fs::remove(scratch() / "kelvo.deb");
      break;
    case Before::file_replaced:
      // Same name, same size, same bytes: still not the file begin created. (The old one
      // is kept aside so that its inode number cannot be handed to the new one.)
      download("kelvo.deb", bytes, 100);
      fs::rename(scratch() / "kelvo.deb", root() / "aside.deb");
      write_file(scratch() / "kelvo.deb", bytes);
      break;
  }
  const auto answer = kelvo_update_install(app, slot);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, GetParam().message);
  EXPECT_EQ(fake->exit_requests(), 0);
  EXPECT_FALSE(fs::exists(record()));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, InstallCheckTest,
    ::testing::Values(CheckCase{"before_begin", Before::nothing, "no download in progress"},
                      CheckCase{"right_after_begin", Before::begin_only, "incomplete download"},
                      CheckCase{"size_mismatch", Before::announced_more, "size mismatch"},
                      CheckCase{"file_changed_on_disk", Before::file_grew, "incomplete download"},
                      CheckCase{"file_deleted", Before::file_deleted, "incomplete download"},
                      CheckCase{"file_replaced", Before::file_replaced, "incomplete download"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(HandoffTest, AppImageIsMadeExecutableAndRunsSilenced) {
  download("Kelvo.AppImage", recording_script(), 0);
  const fs::path path = scratch() / "Kelvo.AppImage";
  ASSERT_EQ(mode_of(path), 0600u);

  const auto answer = kelvo_update_install(app, slot);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, path.string());
  EXPECT_EQ(mode_of(path), 0755u);
  // The page hears the answer well before the shell goes.
  EXPECT_EQ(fake->exit_requests(), 0);

  EXPECT_EQ(recorded(1), std::vector<std::string>{path.string() + "||/dev/null|/dev/null"});
  ASSERT_TRUE(exit_requested());
  EXPECT_EQ(fake->exit_status(), 0);
  // The exit thread held its own handle, and let it go when done.
  EXPECT_TRUE(wait_until([&] { return fake.use_count() == 2; }));
}

TEST_F(HandoffTest, DebIsOpenedWithTheDesktopHandler) {
  install_xdg_open();
  download("kelvo_1.0_amd64.deb", "not really a package", 0);  // no size announced
  const fs::path path = scratch() / "kelvo_1.0_amd64.deb";

  const auto answer = kelvo_update_install(app, slot);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(recorded(1), std::vector<std::string>{(bin() / "xdg-open").string() + "|" +
                                                  path.string() + "|/dev/null|/dev/null"});
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(exit_requested());
}

class WindowsInstallerTest : public HandoffTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowsInstallerTest, RunsTheFileWithTheThreeSwitchesAndKeepsItsMode) {
  download(GetParam(), recording_script(), 0);
  const fs::path path = scratch() / GetParam();
  fs::permissions(path, fs::perms::owner_all);  // runnable here only because we made it so

  const auto answer = kelvo_update_install(app, slot);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(recorded(1),
            std::vector<std::string>{path.string() + "|/S /UPDATE /R|/dev/null|/dev/null"});
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_TRUE(exit_requested());
}

INSTANTIATE_TEST_SUITE_P(Kinds, WindowsInstallerTest, ::testing::Values("setup.exe", "Setup.MSI"));

TEST_F(HandoffTest, ExeTheSystemRefusesAnswersTheSystemErrorAndStaysOpen) {
  download("setup.exe", "MZ\x90\0\x03\0\0\0"s, 0);
  const fs::path path = scratch() / "setup.exe";

  const auto answer = kelvo_update_install(app, slot);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, webapp::system_error_text(EACCES));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(fake->exit_requests(), 0);
}

TEST_F(HandoffTest, AppImageOfRandomBytesIsNotRunThroughAShell) {
  std::mt19937 random(7);
  std::string junk(4096, '\0');
  for (char& b : junk) b = static_cast<char>(random());
  junk[0] = 'j';  // neither "#!" nor a binary format's magic
  download("Kelvo.AppImage", junk, junk.size());

  const auto answer = kelvo_update_install(app, slot);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "Exec format error (os error 8)");
  EXPECT_EQ(mode_of(scratch() / "Kelvo.AppImage"), 0755u);
  EXPECT_EQ(fake->exit_requests(), 0);
}

TEST_F(HandoffTest, NoXdgOpenAnswersTheSystemErrorAndStaysOpen) {
  set_path(bin().string());  // nothing in it
  download("kelvo.deb", "package", 7);
  const auto answer = kelvo_update_install(app, slot);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(fake->exit_requests(), 0);
}

TEST_F(HandoffTest, TwoInstallsStartTwoInstallersAndTwoExitRequests) {
  download("Kelvo.AppImage", recording_script(), 0);
  ASSERT_TRUE(kelvo_update_install(app, slot).has_value());
  // The record is only read, so the same checks pass again.
  ASSERT_TRUE(kelvo_update_install(app, slot).has_value());
  EXPECT_EQ(fake->exit_requests(), 0);

  EXPECT_EQ(recorded(2).size(), 2u);
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 2; }));
  EXPECT_EQ(fake->exit_status(), 0);
}

TEST_F(HandoffTest, ChunksStillWorkBetweenTheAnswerAndTheExit) {
  install_xdg_open();
  download("kelvo.deb", "abc", 0);
  ASSERT_TRUE(kelvo_update_install(app, slot).has_value());
  EXPECT_EQ(kelvo_update_chunk(app, slot, base64_encode("d")).value(), 4u);
  EXPECT_EQ(read_file(scratch() / "kelvo.deb"), "abcd");
  EXPECT_TRUE(exit_requested());
}

// A dev-server build's page comes from whoever listens on a local port: it may download,
// and hear its progress, but never install.
TEST_F(HandoffTest, ADevServerBuildDownloadsButStartsNothing) {
  install_xdg_open();
  UpdateSlot dev_server(std::nullopt, Installing::disabled_in_dev_server);
  for (const char* name : {"Kelvo.AppImage", "kelvo.deb", "setup.exe"}) {
    const std::string bytes = recording_script();
    ASSERT_TRUE(kelvo_update_begin(dev_server, name, bytes.size()).has_value()) << name;
    ASSERT_EQ(kelvo_update_chunk(app, dev_server, base64_encode(bytes)).value(), bytes.size());
    const auto answer = kelvo_update_install(app, dev_server);
    ASSERT_FALSE(answer.has_value()) << name << " was started";
    EXPECT_EQ(answer.error().message, "installing is disabled in a dev-server build");
    EXPECT_EQ(mode_of(scratch() / name), 0600u) << name;
  }
  EXPECT_EQ(payloads().size(), 3u) << "progress is still reported";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a stray child would show
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(fake->exit_requests(), 0);
}

// Without a thread the default main context's timer asks for the exit, and frees its own
// handle afterwards.
TEST(ExitLater, MainLoopTimerAsksOnceAndLetsGo) {
  auto fake = webapp::testing::FakeApp::create();
  detail::request_exit_later(fake, detail::ExitTimer::main_loop);
  EXPECT_EQ(fake.use_count(), 2);
  EXPECT_EQ(fake->exit_requests(), 0);

  bool timed_out = false;
  const guint guard = g_timeout_add_seconds(
      10,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (fake->exit_requests() == 0 && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(guard);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(fake->exit_requests(), 1);
  EXPECT_EQ(fake->exit_status(), 0);
  EXPECT_EQ(fake.use_count(), 1);
}

}  // namespace
}  // namespace kelvo::commands::testing
