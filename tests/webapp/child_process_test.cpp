// Starting children, each way the layer can: found on PATH, by its path, and from an open
// descriptor. Each way gives the standard streams the options ask for, the caller's signal
// mask, SIGPIPE at its default, and refuses NUL inside an argument. The children are real
// scripts that write down what they were given.

#include "webapp/base/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/row_name.hpp"
#include "webapp/base/unique_fd.hpp"

namespace webapp::testing {
namespace {

namespace fs = std::filesystem;

// Runs a recorder script through the spawn functions and compares what the child wrote down with
// what the caller asked for. SetUp makes a private directory holding the script and puts it first
// on PATH, start() turns a Way into the matching spawn call, and record_of() waits for the child
// before it reads the record. The tests rely on the order of the record's lines: 0 to 2 are the
// stream targets, 3 the blocked signals, 4 the ignored ones, and 5 the script's name and
// arguments.
enum class Way { on_path, by_path, from_descriptor };

// A file that cannot be opened gives an empty string and no error, so a missing record shows up in
// the tests as zero lines.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/webapp-child-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    // Writes where its streams lead, its signal state and its arguments. Everything is read
    // before the record is written, so the record's own redirection is not seen as a stream.
    const fs::path script = m_dir / "recorder";
    // Inside $(...), $$ is still the script's own process id, so readlink and grep look at the
    // script and not at themselves, whose output is a pipe. The mv gives the record its final name
    // only once it is complete. The temporary ofstream closes at the end of this statement; a
    // script still open for writing could not be executed.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "in=$(readlink /proc/$$/fd/0)\n"
                          << "out=$(readlink /proc/$$/fd/1)\n"
                          << "err=$(readlink /proc/$$/fd/2)\n"
                          << "signals=$(grep -E '^Sig(Blk|Ign):' /proc/$$/status)\n"
                          << "record='" << (m_dir / "record").string() << "'\n"
                          << "printf '%s\\n' \"$in\" \"$out\" \"$err\" \"$signals\" \"$0 $*\""
                          << " > \"$record.tmp\"\n"
                          << "mv \"$record.tmp\" \"$record\"\n";
    fs::permissions(script, fs::perms::owner_all);
    m_saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (m_dir.string() + ":" + m_saved_path).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", m_saved_path.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  Result<pid_t, SpawnError> start(Way way, const std::vector<std::string>& args,
                                  SpawnOptions options) {
    const fs::path script = m_dir / "recorder";
    switch (way) {
      case Way::on_path:
        options.search_path = true;
        return spawn_process("recorder", args, options);
      case Way::by_path:
        options.search_path = false;
        return spawn_process(script.string(), args, options);
      case Way::from_descriptor: {
        // Running a script from a close-on-exec descriptor with a plain fexecve fails with ENOENT,
        // because the interpreter opens the script through that descriptor after the exec. This
        // way therefore also requires spawn_from_descriptor to start a script under that
        // condition.
        const UniqueFd fd(::open(script.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd) << "cannot open the script";
        return spawn_from_descriptor(fd.get(), "recorder", args, options);
      }
    }
    return Unexpected<SpawnError>{{EINVAL, false}};
  }

  // The record's lines once the child has written it and ended.
  std::vector<std::string> record_of(pid_t pid) {
    // The script's exit status is that of its last command, the mv, so 0 also means the record is
    // in place.
    EXPECT_EQ(wait_for_exit(pid), 0);
    std::vector<std::string> lines;
    std::istringstream in(read_file(m_dir / "record"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path m_dir;
  std::string m_saved_path;
};

struct StreamRow {
  const char* name;
  Way way;
  StandardStream input;
  StandardStream output;
  StandardStream error;
  friend void PrintTo(const StreamRow& row, std::ostream* out) { *out << row.name; }
};

class SpawnStreamsTest : public ChildProcessTest,
                         public ::testing::WithParamInterface<StreamRow> {};

// An inherited stream must have the same link target in the child as here. A failure gives "?",
// while the script writes an empty line when its readlink fails, so two failures do not pass for a
// match.
std::string own_stream(int fd) {
  std::error_code error;
  const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? std::string("?") : target.string();
}

TEST_P(SpawnStreamsTest, LeadWhereTheOptionsSay) {
  const auto& row = GetParam();
  auto pid =
      start(row.way, {"a", "b c"}, {.input = row.input, .output = row.output, .error = row.error});
  ASSERT_TRUE(pid.has_value()) << "errno " << pid.error().errnum;
  const auto lines = record_of(*pid);
  // Three stream lines, two from the grep (SigBlk and SigIgn) and one for the name and arguments
  // make six.
  ASSERT_EQ(lines.size(), 6u) << read_file(m_dir / "record");
  const StandardStream streams[] = {row.input, row.output, row.error};
  for (int fd = 0; fd < 3; ++fd) {
    const std::string expected =
        streams[fd] == StandardStream::null ? std::string("/dev/null") : own_stream(fd);
    EXPECT_EQ(lines[static_cast<std::size_t>(fd)], expected) << "standard stream " << fd;
  }
  // $0 differs with the way the script was started, so only the tail is compared.
  EXPECT_TRUE(lines[5].ends_with(" a b c")) << lines[5];
}

// The mixed rows catch an option applied to the wrong descriptor, provided the test's own streams
// are not /dev/null themselves: in ByPathOnlyErrorsShown only descriptor 1 may lead there.
INSTANTIATE_TEST_SUITE_P(
    Ways, SpawnStreamsTest,
    ::testing::Values(StreamRow{"OnPathInherited", Way::on_path, StandardStream::inherit,
                                StandardStream::inherit, StandardStream::inherit},
                      StreamRow{"OnPathQuiet", Way::on_path, StandardStream::inherit,
                                StandardStream::null, StandardStream::null},
                      StreamRow{"ByPathNoInput", Way::by_path, StandardStream::null,
                                StandardStream::inherit, StandardStream::inherit},
                      StreamRow{"ByPathOnlyErrorsShown", Way::by_path, StandardStream::inherit,
                                StandardStream::null, StandardStream::inherit},
                      StreamRow{"FromDescriptorInherited", Way::from_descriptor,
                                StandardStream::inherit, StandardStream::inherit,
                                StandardStream::inherit},
                      StreamRow{"FromDescriptorAllNull", Way::from_descriptor, StandardStream::null,
                                StandardStream::null, StandardStream::null},
                      StreamRow{"FromDescriptorOnlyOutputShown", Way::from_descriptor,
                                StandardStream::null, StandardStream::inherit,
                                StandardStream::null}),
    row_name<StreamRow>);

struct WayRow {
  const char* name;
  Way way;
  friend void PrintTo(const WayRow& row, std::ostream* out) { *out << row.name; }
};

class SpawnWayTest : public ChildProcessTest, public ::testing::WithParamInterface<WayRow> {};

// The child runs with the caller's signal mask, whatever is blocked around the start, and
// with SIGPIPE at its default though the caller ignores it; the caller's own mask and
// dispositions are as before.
TEST_P(SpawnWayTest, TheChildGetsTheCallersMaskAndSigpipeAtItsDefault) {
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child would
  // inherit this unless the layer resets it.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe = {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);

  auto pid = start(GetParam().way, {}, {});
  sigset_t after;
  // One call both restores the old mask and stores in `after` the mask as start() left it.
  // Restoring comes before the first assertion on the result, so a failure cannot leave the test
  // process with altered signals.
  pthread_sigmask(SIG_SETMASK, &before, &after);
  struct sigaction pipe_after = {};
  sigaction(SIGPIPE, &old_pipe, &pipe_after);

  ASSERT_TRUE(pid.has_value()) << "errno " << pid.error().errnum;
  const auto lines = record_of(*pid);
  ASSERT_EQ(lines.size(), 6u) << read_file(m_dir / "record");
  // SIGUSR2 is signal 12: bit 11.
  EXPECT_EQ(lines[3], "SigBlk:\t0000000000000800") << "not the caller's mask";
  // The mask is hexadecimal after the tab, and signal n is bit n - 1: SIGPIPE, 13, would show as
  // 0x1000.
  const unsigned long ignored = std::stoul(lines[4].substr(lines[4].find('\t') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u) << "SIGPIPE still ignored: " << lines[4];
  EXPECT_TRUE(sigismember(&after, SIGUSR2));
  // SIGUSR1 was not blocked by this test, so finding it here would mean that signals blocked
  // during the start had stayed blocked.
  EXPECT_FALSE(sigismember(&after, SIGUSR1)) << "the caller's mask was left changed";
  EXPECT_EQ(pipe_after.sa_handler, SIG_IGN) << "the caller's SIGPIPE was changed";
}

TEST_P(SpawnWayTest, ANulInsideAnArgumentStartsNothing) {
  // The explicit length 3 keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "b".
  auto pid = start(GetParam().way, {"a", std::string("b\0c", 3)}, {});
  ASSERT_FALSE(pid.has_value());
  EXPECT_TRUE(pid.error().nul_in_argument);
  EXPECT_FALSE(fs::exists(m_dir / "record"));
}

INSTANTIATE_TEST_SUITE_P(Ways, SpawnWayTest,
                         ::testing::Values(WayRow{"OnPath", Way::on_path},
                                           WayRow{"ByPath", Way::by_path},
                                           WayRow{"FromDescriptor", Way::from_descriptor}),
                         row_name<WayRow>);

}  // namespace
}  // namespace webapp::testing
