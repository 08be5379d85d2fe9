// A second local user against the update download: the user nobody, run through setpriv,
// shares the temporary directory with us and tries to have their code run as us, or to
// block our updates.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands/installer_handoff.hpp"
#include "tests/update/update_fixture.hpp"
#include "webapp/base/system_error.hpp"

extern char** environ;

namespace kelvo::commands::testing {
namespace {

constexpr const char* kNobody = "65534";

// A shell script run as nobody, talked to line by line over its standard input and output.
class OtherUser {
 public:
  OtherUser(const std::string& script, const std::vector<std::string>& args) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe: " << webapp::system_error_text(errno);
      return;
    }
    std::vector<std::string> words{"/usr/bin/setpriv",
                                   std::string("--reuid=") + kNobody,
                                   std::string("--regid=") + kNobody,
                                   "--clear-groups",
                                   "--",
                                   "/bin/sh",
                                   "-c",
                                   script,
                                   "other-user"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    m_to = to_child[1];
    m_from = from_child[0];
    if (rc != 0) {
      ADD_FAILURE() << "cannot run setpriv (needs root and util-linux): "
                    << webapp::system_error_text(rc);
      m_pid = -1;
    }
  }
  ~OtherUser() {
    if (m_to >= 0) ::close(m_to);
    if (m_from >= 0) ::close(m_from);
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // The next line the script printed; empty when it printed none within ten seconds.
  std::string next_line() {
    std::string line;
    while (m_pid > 0) {
      pollfd ready{m_from, POLLIN, 0};
      if (::poll(&ready, 1, 10000) <= 0) break;
      char c = 0;
      if (::read(m_from, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void say(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(m_to, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  pid_t m_pid = -1;
  int m_to = -1;
  int m_from = -1;
};

class OtherUserTest : public UpdateTest {
 protected:
  void SetUp() override {
    // setpriv changes the user for root only: as anyone else, a sudo user too, it fails with
    // "setgroups failed" and the script never answers.
    ASSERT_EQ(::geteuid(), 0u) << "needs root: these tests run a script as the user nobody "
                                  "through setpriv; run them as root (sudo ctest ...)";
    UpdateTest::SetUp();
    // Like /tmp: everyone may pass, and make things of their own.
    ASSERT_EQ(::chmod(root().c_str(), 01777), 0);
  }
  fs::path record() const { return root() / "record"; }
  // An installer that writes `who` into the record; both are the same length, so the size
  // checks cannot tell them apart.
  std::string installer(const std::string& who) const {
    return "#!/bin/sh\necho " + who + " >> '" + record().string() + "'\n";
  }
};

// An older build left the scratch directory open to all (0777). Another user plants the
// installer's name there, with mode 0666, keeps it open, and rewrites it once the last chunk
// is in (then lets go of it, so the kernel would run it): their code must never run as this
// user.
TEST_F(OtherUserTest, AFileAnotherUserPlantedIsNeverTheOneInstalled) {
  ASSERT_EQ(::mkdir(scratch().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(scratch().c_str(), 0777), 0);
  const fs::path planted = scratch() / "Kelvo.AppImage";
  const std::string ours = installer("ours__");
  const std::string theirs = installer("theirs");
  ASSERT_EQ(ours.size(), theirs.size());

  OtherUser other(R"(umask 0; : > "$1" && chmod 666 "$1" && exec 3<>"$1" || exit 1
                     echo planted; read go; printf '%s' "$2" >&3; exec 3>&-; echo rewritten; read done)",
                  {planted.string(), theirs});
  ASSERT_EQ(other.next_line(), "planted");
  struct stat status = {};
  ASSERT_EQ(::lstat(planted.c_str(), &status), 0);
  ASSERT_EQ(status.st_uid, 65534u);

  const auto path = kelvo_update_begin(slot, "Kelvo.AppImage", ours.size());
  ASSERT_TRUE(path.has_value()) << path.error().message;
  ASSERT_EQ(kelvo_update_chunk(app, slot, base64_encode(ours)).value(), ours.size());
  other.say("go");
  ASSERT_EQ(other.next_line(), "rewritten");

  const auto answer = kelvo_update_install(app, slot);
  if (answer.has_value()) {
    ASSERT_TRUE(wait_until([&] { return read_file(record()).has_value(); }));
    EXPECT_TRUE(wait_until([&] { return fake->exit_requests() > 0; }));
  }
  // Whatever ran is ours; theirs went with the name begin removed.
  EXPECT_NE(read_file(record()).value_or(""), "theirs\n");
  EXPECT_EQ(read_file(record()).value_or("ours__\n"), "ours__\n");
  ASSERT_EQ(::lstat(planted.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_EQ(status.st_nlink, 1u);
  EXPECT_EQ(read_file(planted), ours);
  other.say("done");
}

// Another user makes the shared scratch directory first: our updates go on in a directory of
// our own beside it, and begin's answer names it.
TEST_F(OtherUserTest, AnotherUsersSharedDirectoryDoesNotBlockUpdates) {
  OtherUser other(R"(mkdir -m 0755 "$1" && echo made)", {scratch().string()});
  ASSERT_EQ(other.next_line(), "made");
  struct stat status = {};
  ASSERT_EQ(::lstat(scratch().c_str(), &status), 0);
  ASSERT_EQ(status.st_uid, 65534u);

  const fs::path own = root() / ("kelvo-update-" + std::to_string(::geteuid()));
  const auto path = kelvo_update_begin(slot, "setup.deb", 3);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, (own / "setup.deb").string());
  EXPECT_EQ(mode_of(own), 0700u);
  EXPECT_EQ(kelvo_update_chunk(app, slot, base64_encode("abc")).value(), 3u);
  EXPECT_EQ(read_file(own / "setup.deb"), "abc");
  // Theirs is left alone, and nothing of ours went into it.
  EXPECT_TRUE(fs::is_empty(scratch()));
  ASSERT_EQ(::lstat(scratch().c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
}

}  // namespace
}  // namespace kelvo::commands::testing
