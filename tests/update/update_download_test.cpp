/*
 * Drives the begin and chunk commands, and once an install, against real files under a temporary
 * root, then checks answers, file contents, modes and emitted events. The fixture's slot carries
 * the download between calls: a begin makes the file and fills the record, chunks append to that
 * file and report through the fake application, so a chunk works only after a successful begin.
 * Parameterised suites cover refused names, odd chunk texts and things planted where the scratch
 * directory goes. Process-wide state such as TMPDIR, PATH, the working directory and the file-size
 * limit is changed and put back, so these tests must not share a process with others running in
 * parallel threads.
 */
#include "commands/update_download.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/installer_handoff.hpp"
#include "commands/scratch_directory.hpp"
#include "tests/update/update_fixture.hpp"
#include "webapp/base/system_error.hpp"

namespace kelvo::commands::testing {
namespace {

using namespace std::string_literals;

TEST_F(UpdateTest, BeginAnswersThePathInAPrivateScratchDirectory) {
  const auto path = kelvo_update_begin(slot, "setup.AppImage", 0);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, (scratch() / "setup.AppImage").string());
  EXPECT_EQ(fs::file_size(*path), 0u);
  // The fixture sets the umask to 022, under which default creation would give 0755 and 0644. The
  // tighter modes therefore have to come from begin itself.
  EXPECT_EQ(mode_of(scratch()), 0700u);
  EXPECT_EQ(mode_of(*path), 0600u);  // made afresh, for this user alone

  // No size announced: every event says so.
  EXPECT_EQ(kelvo_update_chunk(app, slot, base64_encode("hello")).value(), 5u);
  EXPECT_EQ(payloads(), std::vector<std::string>{R"({"received":5,"total":0,"percent":-1})"});
}

TEST_F(UpdateTest, BeginKeepsTheLetterCaseOfTheCleanedName) {
  // Everything up to the last backslash goes and the space inside the name is dropped, but the
  // capitals stay. The upper-case ending still counts as a supported kind.
  const auto path = kelvo_update_begin(slot, "C:\\Downloads\\Setup 2.0.EXE", 10);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, (scratch() / "Setup2.0.EXE").string());
  EXPECT_TRUE(fs::is_regular_file(scratch() / "Setup2.0.EXE"));
}

struct RefusedName {
  // Becomes the end of the test's name through the generator below, so it must be unique in the
  // suite and hold only letters, digits and underscores.
  const char* name;
  std::string filename;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the struct as raw bytes.
void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.name; }

class BeginRefusalTest : public UpdateTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(BeginRefusalTest, CreatesNothingAndKeepsTheRecord) {
  const auto answer = kelvo_update_begin(slot, GetParam().filename, 0);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, GetParam().message);
  EXPECT_FALSE(fs::exists(scratch()));
  // An empty chunk succeeds while a download is open, so this error shows that the refused begin
  // left the fresh slot without a record.
  EXPECT_EQ(kelvo_update_chunk(app, slot, "").error().message, "no download in progress");
}

// The last case has a supported ending and fails by length alone: 125 letters plus the 4 of ".deb"
// make 129 bytes. "downloads/" has nothing after its slash, so no name is left to judge.
INSTANTIATE_TEST_SUITE_P(
    Names, BeginRefusalTest,
    ::testing::Values(RefusedName{"tarball", "setup.tar.gz", "unsupported installer kind"},
                      RefusedName{"bare_kind", ".deb", "unsupported installer kind"},
                      RefusedName{"only_dots", "...", "bad installer name"},
                      RefusedName{"directory_only", "downloads/", "bad installer name"},
                      RefusedName{"129_bytes", std::string(125, 'x') + ".deb",
                                  "bad installer name"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(UpdateTest, BeginCreatesMissingParentsOfTheTemporaryDirectory) {
  set_tmpdir((root() / "a" / "b" / "c").string());
  const auto path = kelvo_update_begin(slot, "x.deb", 0);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, (root() / "a/b/c/kelvo-update/x.deb").string());
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST_F(UpdateTest, TemporaryDirectoryIsAlwaysAbsolute) {
  // Only temporary_directory() is asked while TMPDIR is unset or empty. A begin at this point
  // would put its files in the real /tmp, outside the root that TearDown removes.
  unset_tmpdir();
  EXPECT_EQ(temporary_directory().value(), fs::path("/tmp"));
  set_tmpdir("");  // set but empty counts as unset
  EXPECT_EQ(temporary_directory().value(), fs::path("/tmp"));

  const fs::path old_cwd = fs::current_path();
  fs::current_path(root());
  set_tmpdir("relative");
  const auto path = kelvo_update_begin(slot, "x.deb", 0);
  // The working directory belongs to the whole process, so it is put back before the first
  // assertion that could leave the test early. Otherwise later tests would run inside a root that
  // TearDown has deleted.
  fs::current_path(old_cwd);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, (root() / "relative/kelvo-update/x.deb").string());
}

TEST_F(UpdateTest, InvalidUtf8InThePathIsAnsweredAsReplacementCharacters) {
  // The byte 0xff never occurs in valid UTF-8, yet Linux accepts it in a file name, so the
  // directory can really be made.
  const fs::path odd = root() / "caf\xff";
  set_tmpdir(odd.string());
  const auto path = kelvo_update_begin(slot, "x.deb", 0);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  // EF BF BD is U+FFFD in UTF-8, one for the single bad byte. The answered text thus no longer
  // names the file on disk, which is why the content is read through `odd` below.
  EXPECT_EQ(*path, root().string() + "/caf\xEF\xBF\xBD/kelvo-update/x.deb");
  // The file itself lives under the real bytes, and chunks reach it.
  ASSERT_EQ(kelvo_update_chunk(app, slot, base64_encode("abc")).value(), 3u);
  EXPECT_EQ(read_file(odd / "kelvo-update" / "x.deb"), "abc");
}

TEST_F(UpdateTest, ChunkBeforeBeginFailsAndEmitsNothing) {
  const auto answer = kelvo_update_chunk(app, slot, base64_encode("abc"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "no download in progress");
  EXPECT_TRUE(fake->emitted().empty());
}

TEST_F(UpdateTest, ChunksAppendInOrderAndReportProgress) {
  const auto path = kelvo_update_begin(slot, "setup.deb", 8).value();
  EXPECT_EQ(kelvo_update_chunk(app, slot, "AQ==").value(), 1u);
  EXPECT_EQ(kelvo_update_chunk(app, slot, base64_encode("234567\n")).value(), 8u);
  // The announced total is no upper bound: these two bytes take the count to 10 of 8 and are still
  // accepted.
  EXPECT_EQ(kelvo_update_chunk(app, slot, "OTk").value(), 10u);  // unpadded "99"
  // 1 of 8 is 12.5 percent and is reported as 13; 10 of 8 would be 125 and is held at 100, while
  // the received count stays true.
  EXPECT_EQ(payloads(), (std::vector<std::string>{
                            R"({"received":1,"total":8,"percent":13})",
                            R"({"received":8,"total":8,"percent":100})",
                            R"({"received":10,"total":8,"percent":100})",
                        }));
  // The literal is split because a hex escape takes every hex digit that follows; "\x01234567"
  // would be read as one oversized escape.
  EXPECT_EQ(read_file(path), "\x01"s + "234567\n99");
}

class EmptyChunkTest : public UpdateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EmptyChunkTest, EmitsAnEventWithTheUnchangedCount) {
  const auto path = kelvo_update_begin(slot, "setup.deb", 120).value();
  ASSERT_EQ(kelvo_update_chunk(app, slot, base64_encode(std::string(30, 'x'))).value(), 30u);
  EXPECT_EQ(kelvo_update_chunk(app, slot, GetParam()).value(), 30u);
  const std::string same = R"({"received":30,"total":120,"percent":25})";
  EXPECT_EQ(payloads(), (std::vector<std::string>{same, same}));
  EXPECT_EQ(fs::file_size(path), 30u);
}

// None of these yields a whole byte, and none is an error. Letters behind a leading "=" add
// nothing, and a lone "Z" carries only 6 of the 8 bits a byte needs.
INSTANTIATE_TEST_SUITE_P(Chunks, EmptyChunkTest,
                         ::testing::Values("", " ", "\r\n\t ", "=", "====", "=Zm9v", "Z"));

class BadChunkTest : public UpdateTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BadChunkTest, ChangesNothingAndEmitsNothing) {
  const auto path = kelvo_update_begin(slot, "setup.deb", 0).value();
  ASSERT_TRUE(kelvo_update_chunk(app, slot, base64_encode("abc")).has_value());
  const auto answer = kelvo_update_chunk(app, slot, GetParam());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "bad base64");
  EXPECT_EQ(payloads().size(), 1u);
  EXPECT_EQ(read_file(path), "abc");
  // An empty chunk serves as a probe that answers the count without adding bytes. It emits an
  // event of its own, so it has to come after the check on the number of payloads.
  EXPECT_EQ(kelvo_update_chunk(app, slot, "").value(), 3u);
}

// "-" and "_" belong to the URL variant of base64 and are refused, and so are vertical tab and
// form feed, unlike the blanks accepted above. In the last case 300 bytes encode to 400 characters
// without padding, so the "!" follows a long valid run; nothing of that run may reach the file.
INSTANTIATE_TEST_SUITE_P(Chunks, BadChunkTest,
                         ::testing::Values("Zm9-"s, "Zm_v"s, "Zm9v\v"s, "\fZm9v"s, "Zm9v\xc3\xa9"s,
                                           base64_encode(std::string(300, 'q')) + "!"));

TEST_F(UpdateTest, SecondBeginResetsTheCountAndKeepsTheOldFile) {
  const auto first = kelvo_update_begin(slot, "a.deb", 3).value();
  ASSERT_EQ(kelvo_update_chunk(app, slot, base64_encode("abc")).value(), 3u);
  const auto second = kelvo_update_begin(slot, "b.AppImage", 0).value();
  // The answer is 1 and not 4, since the second begin starts a new record. Its total of 0 replaces
  // the earlier 3 as well, hence the percent of -1 below.
  EXPECT_EQ(kelvo_update_chunk(app, slot, base64_encode("z")).value(), 1u);
  // Calling back() on an empty vector is undefined, so a missing event has to stop the test here.
  ASSERT_FALSE(payloads().empty()) << "no progress event";
  EXPECT_EQ(payloads().back(), R"({"received":1,"total":0,"percent":-1})");
  EXPECT_EQ(read_file(first), "abc");
  EXPECT_EQ(read_file(second), "z");
}

TEST_F(UpdateTest, BeginWithTheSameNameTruncates) {
  const auto path = kelvo_update_begin(slot, "a.deb", 0).value();
  ASSERT_TRUE(kelvo_update_chunk(app, slot, base64_encode("abcdef")).has_value());
  // The directory part is cut off, so this names the same file as the first begin, and the six
  // bytes written before must be gone.
  ASSERT_EQ(kelvo_update_begin(slot, "dir/a.deb", 0).value(), path);
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(UpdateTest, DeletedScratchFileFailsTheChunkAndIsNotRecreated) {
  const auto path = kelvo_update_begin(slot, "a.deb", 0).value();
  ASSERT_TRUE(kelvo_update_chunk(app, slot, base64_encode("abc")).has_value());
  // On Linux a descriptor kept open since begin could still write to a deleted file. The error
  // expected below requires the chunk to notice that the name is gone.
  fs::remove(path);
  const auto answer = kelvo_update_chunk(app, slot, base64_encode("def"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(payloads().size(), 1u);
}

TEST_F(UpdateTest, PoisonedSlotRefusesEveryUpdateCommand) {
  ASSERT_TRUE(kelvo_update_begin(slot, "a.deb", 0).has_value());
  // An internal fault inside the locked section: the exception goes on, the slot is spoilt.
  EXPECT_THROW((void)slot.with_record([](UpdateRecord& record) -> webapp::Result<void> {
    // Leaves the record half changed: it claims 42 bytes while the file holds none. Going on from
    // such a count would be wrong, so the slot has to refuse from here on.
    record.received = 42;
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  EXPECT_TRUE(slot.poisoned());
  // Even begin, which would otherwise start a new record, is refused; the poisoned state outlasts
  // the call that caused it.
  EXPECT_EQ(kelvo_update_begin(slot, "b.deb", 0).error().message, "state poisoned");
  EXPECT_EQ(kelvo_update_chunk(app, slot, base64_encode("abc")).error().message, "state poisoned");
  EXPECT_EQ(kelvo_update_install(app, slot).error().message, "state poisoned");
  EXPECT_TRUE(fake->emitted().empty());
  EXPECT_EQ(fs::file_size(scratch() / "a.deb"), 0u);
}

// What may stand where the scratch directory goes, other than a private directory of ours.
enum class Planted { foreign_directory, foreign_open_directory, link_to_ours, dangling_link, file };

struct PlantedCase {
  const char* name;
  Planted what;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

// Two names matter here: the shared one from scratch() and the user's own beside it. A test plants
// something at one or both, calls begin, then uses expect_untouched() to see that the planted
// thing was neither changed nor used.
class UnsafeDirectoryTest : public UpdateTest, public ::testing::WithParamInterface<PlantedCase> {
 protected:
  // The effective user id is the suffix, so user 1000 gets "kelvo-update-1000". It must match the
  // name the command builds.
  fs::path own_scratch() const { return root() / ("kelvo-update-" + std::to_string(::geteuid())); }
  fs::path elsewhere() const { return root() / "elsewhere"; }

  // Puts the case's planted thing where a scratch directory goes.
  void plant(const fs::path& at) const {
    switch (GetParam().what) {
      case Planted::foreign_directory:
      case Planted::foreign_open_directory:
        ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
        // The mode is set separately because mkdir applies the umask: asking it for 0777 under 022
        // would give 0755.
        if (GetParam().what == Planted::foreign_open_directory) fs::permissions(at, fs::perms::all);
        ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0) << "needs root to hand it to nobody";
        break;
      case Planted::link_to_ours:
        // The target is a private directory of ours, so the link itself is the only ground for
        // passing it over. When both names are planted this runs twice, and create_directories
        // accepts the target that already exists.
        fs::create_directories(elsewhere());
        fs::permissions(elsewhere(), fs::perms::owner_all);
        fs::create_directory_symlink(elsewhere(), at);
        break;
      case Planted::dangling_link:
        fs::create_directory_symlink(elsewhere(), at);
        break;
      case Planted::file:
        write_file(at, "not a directory");
        break;
    }
  }

  // The planted thing is left as it was, and nothing was put in it or through it.
  void expect_untouched(const fs::path& at) const {
    // With a link planted, this looks through it into the target. With a regular file planted, the
    // lookup fails as "not a directory", which exists() reports as absent.
    EXPECT_FALSE(fs::exists(at / "setup.AppImage"));
    EXPECT_FALSE(fs::exists(elsewhere() / "setup.AppImage"));
    // Creating a directory through the dangling link would have made its target appear.
    if (GetParam().what == Planted::dangling_link) {
      EXPECT_FALSE(fs::exists(elsewhere()));
    }
    if (GetParam().what == Planted::file) {
      EXPECT_EQ(read_file(at), "not a directory");
    }
    if (GetParam().what == Planted::foreign_open_directory) {
      EXPECT_EQ(mode_of(at), 0777u);  // not ours to change
    }
  }
};

// Another local user (or anything else) standing at the shared name does not block updates:
// this user's own name beside it is used, and begin says so in its answer.
TEST_P(UnsafeDirectoryTest, BeginUsesTheUsersOwnDirectoryInstead) {
  plant(scratch());
  const auto answer = kelvo_update_begin(slot, "setup.AppImage", 0);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, (own_scratch() / "setup.AppImage").string());
  EXPECT_EQ(mode_of(own_scratch()), 0700u);
  expect_untouched(scratch());
  // The chunk command is given no path, so this shows that the record holds the fallback location
  // and not the shared one.
  EXPECT_EQ(kelvo_update_chunk(app, slot, base64_encode("abc")).value(), 3u);
  EXPECT_EQ(read_file(own_scratch() / "setup.AppImage"), "abc");
}

TEST_P(UnsafeDirectoryTest, BeginRefusesAndCreatesNothingWhenBothNamesAreTaken) {
  plant(scratch());
  plant(own_scratch());
  const auto answer = kelvo_update_begin(slot, "setup.AppImage", 0);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "unsafe update directory");
  expect_untouched(scratch());
  expect_untouched(own_scratch());
  EXPECT_EQ(kelvo_update_chunk(app, slot, "").error().message, "no download in progress");
}

INSTANTIATE_TEST_SUITE_P(
    Planted, UnsafeDirectoryTest,
    ::testing::Values(PlantedCase{"owned_by_nobody", Planted::foreign_directory},
                      PlantedCase{"open_and_owned_by_nobody", Planted::foreign_open_directory},
                      PlantedCase{"link_to_a_directory_of_ours", Planted::link_to_ours},
                      PlantedCase{"dangling_link", Planted::dangling_link},
                      PlantedCase{"regular_file", Planted::file}),
    [](const auto& p) { return std::string(p.param.name); });

// The mode is the same 0777 as in the planted open directory, but here the owner is this user, so
// the directory is kept and its mode corrected instead of being passed over.
TEST_F(UpdateTest, OpenDirectoryOfOursIsTightened) {
  ASSERT_EQ(::mkdir(scratch().c_str(), 0700), 0);
  fs::permissions(scratch(), fs::perms::all);  // as an older build left it
  ASSERT_EQ(mode_of(scratch()), 0777u);
  ASSERT_TRUE(kelvo_update_begin(slot, "setup.deb", 0).has_value());
  EXPECT_EQ(mode_of(scratch()), 0700u);
}

// Begin never opens what stands at the name: it removes it and makes its own file.
TEST_F(UpdateTest, LinkInPlaceOfTheScratchFileIsReplacedNeverFollowed) {
  const fs::path precious = root() / "precious";
  write_file(precious, "keep me");
  ASSERT_TRUE(kelvo_update_begin(slot, "other.deb", 0).has_value());  // makes the directory

  fs::create_symlink(precious, scratch() / "setup.deb");
  const auto answer = kelvo_update_begin(slot, "setup.deb", 0);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // is_symlink() looks at the name itself, whereas file_size() follows links. The content check
  // after them catches a begin that truncated the link's target.
  EXPECT_FALSE(fs::is_symlink(*answer));
  EXPECT_EQ(fs::file_size(*answer), 0u);
  EXPECT_EQ(read_file(precious), "keep me");
}

TEST_F(UpdateTest, FileSwappedAfterBeginIsNotWrittenThrough) {
  const fs::path precious = root() / "precious";
  write_file(precious, "keep me");
  const auto path = kelvo_update_begin(slot, "setup.deb", 0).value();

  // A link: refused by the open itself.
  fs::remove(path);
  fs::create_symlink(precious, path);
  auto answer = kelvo_update_chunk(app, slot, base64_encode("evil"));
  ASSERT_FALSE(answer.has_value());
  // ELOOP is what open() reports when O_NOFOLLOW meets a symbolic link as the last part of the
  // path.
  EXPECT_EQ(answer.error().message, webapp::system_error_text(ELOOP));

  // A hard link to another file: not the file begin created.
  fs::remove(path);
  // A hard link is an ordinary file to open(), so only the file's identity can tell it apart.
  // `precious` existed before begin and still does, so it cannot share an inode number with the
  // file begin made.
  fs::create_hard_link(precious, path);
  answer = kelvo_update_chunk(app, slot, base64_encode("evil"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, webapp::system_error_text(ENOENT));
  EXPECT_EQ(read_file(precious), "keep me");
  EXPECT_TRUE(fake->emitted().empty());
}

// A file-size limit for the whole process, with SIGXFSZ ignored so the write fails instead
// of the test runner dying; both are put back however the test ends.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops; in the other order a write between the two steps
  // could end the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_old_limit);
    m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
    set(bytes);
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Only the soft limit changes and the hard one is kept, since an unprivileged process may raise
  // the soft limit again only up to the hard one. The assertion needs a function returning void,
  // so it could not stand in the constructor.
  void set(rlim_t bytes) {
    struct rlimit limit = m_old_limit;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // The limit goes back before the signal handler, so no write meets the low limit with SIGXFSZ
  // active again. The flag makes a second call do nothing, which lets the destructor run after an
  // early lift.
  void lift() {
    if (m_lifted) return;
    m_lifted = true;
    ::setrlimit(RLIMIT_FSIZE, &m_old_limit);
    ::signal(SIGXFSZ, m_old_handler);
  }

 private:
  struct rlimit m_old_limit = {};
  sighandler_t m_old_handler = SIG_DFL;
  bool m_lifted = false;
};

TEST_F(UpdateTest, FailedWriteLeavesExactlyTheAcknowledgedBytes) {
  const fs::path bin = root() / "bin";
  fs::create_directory(bin);
  write_file(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  set_path(bin.string());

  std::string installer(300, '\0');
  // The low byte of i * 7 repeats only after 256 steps, so the three pieces of 100 differ: they
  // start with 0, 188 and 120. A piece written twice or in the wrong place would show in the final
  // comparison.
  for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 7);
  const auto path = kelvo_update_begin(slot, "kelvo.deb", 300).value();
  ASSERT_EQ(kelvo_update_chunk(app, slot, base64_encode(installer.substr(0, 100))).value(), 100u);
  {
    // Room for half of the next chunk: the write is cut short, then refused.
    FileSizeLimit limit(150);
    const auto answer = kelvo_update_chunk(app, slot, base64_encode(installer.substr(100, 100)));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "File too large (os error 27)");
    // The file stood at 100 and the limit lets 50 more bytes in before the error. Those 50 must be
    // cut off again, or the retry would append behind them and spoil the installer.
    EXPECT_EQ(fs::file_size(path), 100u);
  }
  EXPECT_EQ(payloads().size(), 1u);
  // The page retries the same chunk once there is room again.
  EXPECT_EQ(kelvo_update_chunk(app, slot, base64_encode(installer.substr(100, 100))).value(), 200u);
  EXPECT_EQ(kelvo_update_chunk(app, slot, base64_encode(installer.substr(200))).value(), 300u);
  EXPECT_EQ(read_file(path), installer);
  const auto installed = kelvo_update_install(app, slot);
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  EXPECT_EQ(*installed, path);
  // The exit request comes some time after the install has answered, so it is polled for instead
  // of being checked at once.
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
}

}  // namespace
}  // namespace kelvo::commands::testing
