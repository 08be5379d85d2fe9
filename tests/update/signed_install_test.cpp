// The hand-off in a build that carries a public key: only an installer whose signature
// verifies is started, and what starts is the file that was verified. Real minisign keys and
// signatures, real children.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "commands/installer_handoff.hpp"
#include "tests/update/minisign_fixture.hpp"
#include "webapp/base/system_error.hpp"
#include "webapp/base/unique_fd.hpp"

namespace kelvo::commands::testing {
namespace {

// Who the application is, as a release's trusted comment must name it.
constexpr const char* kProduct = "io.kelvo.desktop.wellbeing";
// The release cases are measured against this version: 1.1.0, 1.1.0-rc.1 and 1.0.1+build.7 count
// as newer, while 1.0.0, 0.9.0, 1.0.0-rc.1 and 1.0.0+build.9 do not. Raising it changes which of
// them start.
constexpr const char* kRunningVersion = "1.0.0";

// The trusted comment a release is signed with: minisign's own timestamp, then its file,
// product and version.
std::string release_comment(std::string_view file, std::string_view version = "1.1.0") {
  // Fields are parted by tabs and each is a key, a colon and a value. For setup.exe the result is
  // the timestamp, then file:setup.exe, product:io.kelvo.desktop.wellbeing and version:1.1.0.
  return "timestamp:1767052800\tfile:" + std::string(file) + "\tproduct:" + kProduct +
         "\tversion:" + std::string(version);
}

// Holds two slots to choose between: keyed(), which carries the public half of the release key,
// and the inherited `slot`, which the keyless test uses. A test calls download_signed first, then
// signature_for, then hands both to kelvo_update_install.
class SignedInstallTest : public RecordingChildrenTest {
 protected:
  // `fake` and `app` are replaced together, so the exit requests a test reads are those of the
  // very application the hand-off was given, with the product and version that trusted comments
  // are compared with.
  void SetUp() override {
    RecordingChildrenTest::SetUp();
    webapp::AppConfig config;
    config.identity = {"Kelvo-wellbeing", *webapp::SemVer::parse(kRunningVersion), kProduct};
    fake = webapp::testing::FakeApp::create(std::move(config));
    app = fake;
    m_key = make_minisign_key(root(), "release");
    // Never given to the slot: it only signs the case where a sound signature comes from the wrong
    // key.
    m_other_key = make_minisign_key(root(), "other");
    m_slot = std::make_unique<UpdateSlot>(installer_key_of(m_key));
  }

  UpdateSlot& keyed() { return *m_slot; }
  const MinisignKey& key() const { return m_key; }
  const MinisignKey& other_key() const { return m_other_key; }

  // Run from its descriptor, a script sees itself as /dev/fd/<n>: it records its arguments
  // and where its output goes, and apart from them what it was started as and the device and
  // inode of the file it runs from.
  std::string recording_script() const {
    // One line goes to the record, such as "/S /UPDATE /R|/dev/null|/dev/null", or
    // "|/dev/null|/dev/null" without arguments. The links are read through $$, the script's own
    // process, because inside $(...) readlink has a pipe as its own output. The descriptor number
    // and inode differ from run to run, so they go to a second file and the record can be compared
    // exactly. stat needs -L to follow /dev/fd/<n> to the file itself.
    return "#!/bin/sh\necho \"$*|$(readlink /proc/$$/fd/1)|$(readlink /proc/$$/fd/2)\" >> '" +
           record().string() + "'\necho \"$0 $(stat -L -c %d:%i \"$0\")\" >> '" +
           started_as().string() + "'\n";
  }
  fs::path started_as() const { return root() / "started-as"; }

  // What ran is the file that was verified, started from the descriptor it was verified
  // through: by its path, it could be another file by then.
  void expect_started_from_the_verified_file(const fs::path& path) const {
    // Taken by path after the start; device and inode together identify the file, whatever its
    // name or content.
    struct stat verified = {};
    ASSERT_EQ(::stat(path.c_str(), &verified), 0);
    std::string line;
    // The script writes this file after the record, so it may not exist yet when recorded() has
    // returned. Waiting for the final newline keeps a half-written line from being read.
    ASSERT_TRUE(wait_until([&] {
      line = read_file(started_as()).value_or("");
      return !line.empty() && line.back() == '\n';
    })) << "the installer never recorded how it was started";
    line.pop_back();
    // The line reads like "/dev/fd/7 2049:131": what the script was started as, a space, then
    // device and inode.
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::string as = line.substr(0, space);
    // The prefix is 8 characters long, so the size check asks for at least one character after it,
    // and the search from position 8 asks that these be digits.
    EXPECT_TRUE(as.starts_with("/dev/fd/") && as.size() > 8 &&
                as.find_first_not_of("0123456789", 8) == std::string::npos)
        << "started as " << as << ", not from the descriptor it was verified through";
    EXPECT_EQ(line.substr(space + 1),
              std::to_string(verified.st_dev) + ":" + std::to_string(verified.st_ino))
        << "what ran is not the file that was verified";
  }
  void install_xdg_open() const {
    // It writes to the same record as the installers, with its own name in front, so that
    // recorded() shows both that xdg-open was called and with which argument.
    write_file(bin() / "xdg-open",
               "#!/bin/sh\necho \"xdg-open $*\" >> '" + record().string() + "'\n");
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  }

  // The signature minisign makes for `bytes`, signed apart from the download as a release is;
  // by default with the release comment for the name last downloaded.
  std::string signature_for(std::string_view bytes, SignatureForm form = SignatureForm::hashed,
                            const MinisignKey* by = nullptr,
                            std::optional<std::string> comment = std::nullopt) const {
    // ReleaseFieldTest hands this same file to minisign_accepts, so the name must agree there, and
    // the file holds the bytes of the latest call.
    const fs::path release = root() / "release.bin";
    write_file(release, bytes);
    // No comment given and an empty comment are different: std::nullopt takes the release comment
    // for m_name, which download_signed must have set by then, while "" asks for a signature over
    // an empty comment.
    const std::string text = comment.value_or(release_comment(m_name));
    // `minisign -S -t ""` writes its default comment instead: an empty one is signed by hand.
    if (text.empty()) {
      // The "-" is thrown away: with_trusted_comment keeps the signature over the file and writes
      // a new comment line and global signature, made with the same key.
      return with_trusted_comment(minisign_sign(release, by ? *by : key(), "-", form),
                                  by ? *by : key(), text);
    }
    return minisign_sign(release, by ? *by : key(), text, form);
  }

  // begin and one chunk into the keyed slot.
  void download_signed(std::string_view name, std::string_view bytes) {
    // Remembered because signature_for puts this name into its default trusted comment.
    m_name = name;
    // The whole size is announced here, so the single chunk below completes the download.
    ASSERT_TRUE(kelvo_update_begin(keyed(), name, bytes.size()).has_value());
    ASSERT_EQ(kelvo_update_chunk(app, keyed(), base64_encode(bytes)).value(), bytes.size());
  }

  // Nothing started, no exit asked for, and the record as the download left it.
  void expect_nothing_happened(std::uint64_t received) {
    // Nothing can be waited for when nothing should happen, so a short pause gives a wrongly
    // started child time to write the record.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a stray child would show
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(fake->exit_requests(), 0);
    // An empty chunk adds no bytes and answers with the count received so far, which shows that
    // the refusal left the download in its slot.
    EXPECT_EQ(kelvo_update_chunk(app, keyed(), "").value(), received);
  }

 private:
  MinisignKey m_key;
  MinisignKey m_other_key;
  // A pointer because the slot is built with a key that exists only once SetUp has run minisign.
  std::unique_ptr<UpdateSlot> m_slot;
  std::string m_name;
};

// Runs the same test for both signature forms: in the hashed one minisign signs a hash of the
// file, in the legacy one the file's own bytes.
class SignedFormTest : public SignedInstallTest,
                       public ::testing::WithParamInterface<SignatureForm> {};

TEST_P(SignedFormTest, TheRightSignatureStartsTheVerifiedFile) {
  const std::string installer = recording_script();
  download_signed("Kelvo.AppImage", installer);
  const fs::path path = scratch() / "Kelvo.AppImage";

  const auto answer = kelvo_update_install(app, keyed(), signature_for(installer, GetParam()));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, path.string());
  // The refusal tests find 0600 on the same kind of file, so the execute bits come from the
  // hand-off, after the signature was accepted.
  EXPECT_EQ(mode_of(path), 0755u);
  // Nothing before the first bar: an AppImage is started without arguments.
  EXPECT_EQ(recorded(1), std::vector<std::string>{"|/dev/null|/dev/null"});
  expect_started_from_the_verified_file(path);
  // The exit request may come after the answer, so it is waited for, here and in the other tests
  // that start something.
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
  EXPECT_EQ(fake->exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, SignedFormTest,
                         ::testing::Values(SignatureForm::hashed, SignatureForm::legacy),
                         [](const auto& p) {
                           return std::string(p.param == SignatureForm::hashed ? "ED" : "Ed");
                         });

TEST_F(SignedInstallTest, AVerifiedWindowsInstallerGetsItsSwitches) {
  const std::string installer = recording_script();
  download_signed("setup.exe", installer);
  const fs::path path = scratch() / "setup.exe";
  fs::permissions(path, fs::perms::owner_all);  // runnable here only because we made it so
  const auto answer = kelvo_update_install(app, keyed(), signature_for(installer));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // The three switches are chosen by the .exe name; the same script downloaded as an AppImage gets
  // none.
  EXPECT_EQ(recorded(1), std::vector<std::string>{"/S /UPDATE /R|/dev/null|/dev/null"});
  expect_started_from_the_verified_file(path);
  // Still the mode the test set: unlike an AppImage, an .exe is not given 0755 by the hand-off.
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
}

TEST_F(SignedInstallTest, AVerifiedDebStillGoesToXdgOpen) {
  install_xdg_open();
  const std::string package = "!<arch>\nnot really a package";
  download_signed("kelvo.deb", package);
  const auto answer = kelvo_update_install(app, keyed(), signature_for(package));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // The package goes to xdg-open by its path, not through a descriptor as the started installers
  // do.
  EXPECT_EQ(recorded(1),
            std::vector<std::string>{"xdg-open " + (scratch() / "kelvo.deb").string()});
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
}

// Every refusal starts nothing, asks for no exit and leaves the record alone.
struct Refusal {
  // Selects the signature that RefusedSignatureTest::signature builds and also names the test, so
  // a new case needs a branch there.
  const char* name;
  const char* message;
};

// Without this, GoogleTest would print the raw bytes of the parameter in its messages.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedSignatureTest : public SignedInstallTest,
                             public ::testing::WithParamInterface<Refusal> {
 protected:
  // Builds the signature for the current case. Most broken ones start from a good signature with
  // one thing spoiled, so the expected message can be tied to that one check.
  std::optional<std::string> signature(const std::string& installer) const {
    const std::string name = GetParam().name;
    if (name == "none") return std::nullopt;
    // Right key and well-formed, but made over one byte more than was downloaded.
    if (name == "another_files") return signature_for(installer + "x");
    if (name == "another_keys")
      return signature_for(installer, SignatureForm::hashed, &other_key());
    // Has line ends enough for four lines, so it is the content of the first line that gets it
    // refused, not a missing line.
    if (name == "garbage") return "\x01\xff garbage\n\n\n\n";
    if (name == "unpadded_base64" || name == "wrong_length_base64" || name == "altered_comment" ||
        name == "missing_lines" || name == "over_long_line") {
      // Split into its four lines: l[0] the untrusted comment, l[1] the signature, l[2] the
      // trusted comment, l[3] the global signature.
      std::istringstream in(signature_for(installer));
      std::vector<std::string> l;
      for (std::string line; std::getline(in, line);) l.push_back(line);
      // 74 bytes make 100 base64 characters with one '=' at the end; cutting it leaves 99, so the
      // padding is required.
      if (name == "unpadded_base64") l[1] = l[1].substr(0, l[1].find('='));
      // 64 bytes make 88 characters; without the first four the line is still proper base64, but
      // of 61 bytes.
      if (name == "wrong_length_base64") l[3] = l[3].substr(4);
      // The signature over the file still holds; only the global signature covers the comment, and
      // that is what must fail.
      if (name == "altered_comment") l[2] += " (and more)";
      // Keeps the untrusted comment and the signature line, so the trusted comment is the first
      // thing missing.
      if (name == "missing_lines") l.resize(2);
      // 9000 characters exceed the limit of 8 KiB, which is 8192, and the line still begins as an
      // untrusted comment.
      if (name == "over_long_line") l[0] += std::string(9000, 'u');
      std::string text;
      for (const auto& line : l) text += line + "\n";
      return text;
    }
    // Reached only when a Refusal is listed whose name has no branch above.
    ADD_FAILURE() << "no such case";
    return std::nullopt;
  }
};

TEST_P(RefusedSignatureTest, StartsNothing) {
  const std::string installer = recording_script();
  download_signed("Kelvo.AppImage", installer);
  const auto answer = kelvo_update_install(app, keyed(), signature(installer));
  ASSERT_FALSE(answer.has_value());
  // The exact message is compared, since any refusal would pass a check for failure alone, even
  // one made for the wrong reason.
  EXPECT_EQ(answer.error().message, GetParam().message);
  EXPECT_EQ(mode_of(scratch() / "Kelvo.AppImage"), 0600u) << "not even made executable";
  expect_nothing_happened(installer.size());
}

// The names become parts of test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Signatures, RefusedSignatureTest,
    ::testing::Values(
        Refusal{"none", "installer signature missing"},
        Refusal{"another_files", "installer signature does not verify"},
        Refusal{"another_keys", "installer signed by another key"},
        Refusal{"altered_comment", "installer trusted comment does not verify"},
        Refusal{"garbage",
                "malformed installer signature: the first line is not an untrusted comment"},
        Refusal{"missing_lines", "malformed installer signature: no trusted comment line"},
        Refusal{"over_long_line", "malformed installer signature: a line is longer than 8 KiB"},
        Refusal{"unpadded_base64",
                "malformed installer signature: the signature line is not base64 of 74 bytes"},
        Refusal{"wrong_length_base64",
                "malformed installer signature: the global signature line is not base64 of 64 "
                "bytes"}),
    [](const auto& p) { return std::string(p.param.name); });

// Signatures that verify, minisign agreeing, over the very file: only the trusted comment
// decides. The download is Kelvo-1.1.0.AppImage and the shell runs 1.0.0.
struct ReleaseCase {
  const char* name;
  // A std::string, since many comments are put together at run time by fields() or
  // release_comment().
  std::string comment;
  const char* message;  // nullptr: the installer starts
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ReleaseFieldTest : public SignedInstallTest,
                         public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseFieldTest, OnlyThisFileThisProductAndANewerVersionStart) {
  const std::string installer = recording_script();
  // Must match the name in kFile and in the cases that spell it out; otherwise every case meant to
  // start would be refused as made for another file.
  const std::string name = "Kelvo-1.1.0.AppImage";
  download_signed(name, installer);
  const std::string signature =
      signature_for(installer, SignatureForm::hashed, nullptr, GetParam().comment);
  // Written by signature_for just above, so the signature has to be made before minisign is asked
  // about it.
  const fs::path release = root() / "release.bin";
  ASSERT_TRUE(minisign_accepts(release, signature, key()))
      << "minisign itself refuses this signature; the case tests nothing of ours";

  const auto answer = kelvo_update_install(app, keyed(), signature);
  if (!GetParam().message) {
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(recorded(1), std::vector<std::string>{"|/dev/null|/dev/null"});
    EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
    return;
  }
  ASSERT_FALSE(answer.has_value()) << "started, and should not have";
  EXPECT_EQ(answer.error().message, GetParam().message);
  EXPECT_EQ(mode_of(scratch() / name), 0600u) << "not even made executable";
  expect_nothing_happened(installer.size());
}

// Joins the fields with tabs, as release_comment does: {"a:1", "b:2"} becomes a:1, a tab, b:2. The
// first field is recognised by `out` being empty, so an empty first string would get no tab after
// it.
std::string fields(std::initializer_list<std::string_view> list) {
  std::string out;
  for (const auto field : list) out += (out.empty() ? "" : "\t") + std::string(field);
  return out;
}

constexpr const char* kFile = "file:Kelvo-1.1.0.AppImage";
// Spelled out rather than built from kProduct, so the two must be changed together.
constexpr const char* kThisProduct = "product:io.kelvo.desktop.wellbeing";
constexpr const char* kNewer = "version:1.1.0";
// The file is reported before the product, and the product before the version: a comment with no
// fields gets this message, and minisign's default comment, which has a file but neither of the
// others, gets kNoProduct. A key with a space before it is another key, so " file:" names no file.
constexpr const char* kNoFile = "installer signature names no file";
// Names are compared exactly. Another letter case, a folder in front or surrounding spaces all
// make another file, and so does an empty value.
constexpr const char* kOtherFile = "installer signature is for another file";
constexpr const char* kNoProduct = "installer signature names no product";
constexpr const char* kOtherProduct = "installer signature is for another product";
// Also given for "version:" with nothing after it, whereas an empty file or product counts as a
// different one.
constexpr const char* kNoVersion = "installer signature carries no version";
// Given for "v1.1" and for " 1.1.0 " with its spaces: the value is not trimmed before it is
// parsed.
constexpr const char* kBadVersion = "installer signature carries an invalid version";
// By semantic versioning 1.0.0-rc.1 comes before 1.0.0, and build metadata has no rank, so
// 1.0.0+build.9 equals 1.0.0. Equal is not enough.
constexpr const char* kNotNewer = "installer is not newer than this version";

// Cases that start come first, then the refusals for file, product and version. The refusals aimed
// at one field keep the other two correct, so the message can come only from the field in
// question. A repeated field is refused even when both values are the same, as in file_repeated
// and product_repeated.
const ReleaseCase kReleaseCases[] = {
    {"as_a_release_signs_it", release_comment("Kelvo-1.1.0.AppImage"), nullptr},
    {"in_another_order", fields({kNewer, kThisProduct, kFile}), nullptr},
    {"unknown_fields_ignored",
     fields({"hashed", "channel:beta", kFile, "note: any text", kThisProduct, kNewer, "x:"}),
     nullptr},
    {"a_pre_release_of_the_next_version", fields({kFile, kThisProduct, "version:1.1.0-rc.1"}),
     nullptr},
    {"a_patch_with_build_metadata", fields({kFile, kThisProduct, "version:1.0.1+build.7"}),
     nullptr},

    {"an_empty_comment", "", kNoFile},
    {"no_fields_at_all", "a release of some kind", kNoFile},
    {"minisigns_default_comment", "timestamp:1767052800\tfile:Kelvo-1.1.0.AppImage\thashed",
     kNoProduct},
    {"file_missing", fields({kThisProduct, kNewer}), kNoFile},
    {"file_of_another_name", fields({"file:Kelvo-9.9.9.AppImage", kThisProduct, kNewer}),
     kOtherFile},
    {"file_in_other_letter_case", fields({"file:kelvo-1.1.0.appimage", kThisProduct, kNewer}),
     kOtherFile},
    {"file_with_a_folder", fields({"file:out/Kelvo-1.1.0.AppImage", kThisProduct, kNewer}),
     kOtherFile},
    {"file_empty", fields({"file:", kThisProduct, kNewer}), kOtherFile},
    {"file_with_surrounding_spaces", fields({"file: Kelvo-1.1.0.AppImage ", kThisProduct, kNewer}),
     kOtherFile},
    {"file_key_with_a_space", fields({" file:Kelvo-1.1.0.AppImage", kThisProduct, kNewer}),
     kNoFile},
    {"file_repeated", fields({kFile, kThisProduct, kNewer, kFile}),
     "installer signature names its file twice"},
    {"file_repeated_otherwise", fields({kFile, kThisProduct, kNewer, "file:Kelvo.deb"}),
     "installer signature names its file twice"},

    {"product_missing", fields({kFile, kNewer}), kNoProduct},
    {"product_of_another", fields({kFile, "product:io.kelvo.desktop.focus", kNewer}),
     kOtherProduct},
    {"product_empty", fields({kFile, "product:", kNewer}), kOtherProduct},
    {"product_with_surrounding_spaces",
     fields({kFile, "product: io.kelvo.desktop.wellbeing ", kNewer}), kOtherProduct},
    {"product_repeated", fields({kFile, kThisProduct, kThisProduct, kNewer}),
     "installer signature names its product twice"},

    {"version_missing", fields({kFile, kThisProduct}), kNoVersion},
    {"version_empty", fields({kFile, kThisProduct, "version:"}), kNoVersion},
    {"version_with_surrounding_spaces", fields({kFile, kThisProduct, "version: 1.1.0 "}),
     kBadVersion},
    {"version_not_semantic", fields({kFile, kThisProduct, "version:v1.1"}), kBadVersion},
    {"version_repeated", fields({kFile, kThisProduct, kNewer, "version:2.0.0"}),
     "installer signature names its version twice"},
    {"version_the_same", fields({kFile, kThisProduct, "version:1.0.0"}), kNotNewer},
    {"version_older", fields({kFile, kThisProduct, "version:0.9.0"}), kNotNewer},
    {"version_a_pre_release_of_this_one", fields({kFile, kThisProduct, "version:1.0.0-rc.1"}),
     kNotNewer},
    {"version_this_one_with_build_metadata", fields({kFile, kThisProduct, "version:1.0.0+build.9"}),
     kNotNewer},
};

INSTANTIATE_TEST_SUITE_P(TrustedComments, ReleaseFieldTest, ::testing::ValuesIn(kReleaseCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The `minisign -S` line the security guide gives a release, run as written (with this
// test's key for the release key): its signature starts the installer it names.
TEST_F(SignedInstallTest, TheGuidesSigningLineMakesASignatureThatStarts) {
  const auto guide = read_file(fs::path(KELVO_SOURCE_DIR) / "docs" / "security.md");
  ASSERT_TRUE(guide.has_value());
  // The search text is the start of the guide's command, so rewording that line in the guide fails
  // this test.
  const std::size_t start = guide->find("minisign -S -s kelvo-release.key");
  ASSERT_NE(start, std::string::npos) << "the guide has no signing line";
  // The command runs on over lines that end with a backslash.
  std::size_t end = start;
  // Each round finds the next line end. After a backslash the search steps past that newline,
  // since find would otherwise return the same place for ever.
  while (true) {
    end = guide->find('\n', end);
    ASSERT_NE(end, std::string::npos);
    if ((*guide)[end - 1] != '\\') break;
    ++end;
  }
  // The newlines between continued lines stay in, each after its backslash, and bash joins them.
  std::string command = guide->substr(start, end - start);
  // A comment after the command is the guide's, not the shell's.
  if (const auto hash = command.find("  #"); hash != std::string::npos) command.resize(hash);

  const std::string installer = recording_script();
  const std::string name = "Kelvo-1.1.0.AppImage";
  const fs::path release = root() / "release";
  fs::create_directory(release);
  // The file needs its download name here, because the trusted comment has to name the file the
  // slot received.
  write_file(release / name, installer);
  // The command names its key by a relative path, so the test's key is copied under that name into
  // the directory the script changes to.
  fs::copy_file(key().secret_file, release / "kelvo-release.key");
  const std::string script = "cd '" + release.string() + "' && " + command;
  ASSERT_EQ(webapp::testing::run_quietly({"bash", "-c", script}), 0) << command;

  download_signed(name, installer);
  // Where minisign puts a signature by default: beside the file, with .minisig added.
  const auto signature = read_file(release / (name + ".minisig"));
  ASSERT_TRUE(signature.has_value()) << command;
  const auto answer = kelvo_update_install(app, keyed(), *signature);
  ASSERT_TRUE(answer.has_value()) << answer.error().message << "\n" << *signature;
  EXPECT_EQ(recorded(1), std::vector<std::string>{"|/dev/null|/dev/null"});
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
}

// Changed after its last chunk, same size, same file: the size checks pass, the signature
// does not.
TEST_F(SignedInstallTest, AFileChangedAfterTheLastChunkIsRefused) {
  const std::string installer = recording_script();
  download_signed("Kelvo.AppImage", installer);
  const std::string signature = signature_for(installer);
  {
    // The inner block closes the writer before the install. Left open, it could stop the start by
    // itself, as in the next test, and hide what the signature check does.
    webapp::UniqueFd writer(::open((scratch() / "Kelvo.AppImage").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
    // Opened without O_TRUNC and overwritten from the start: these 11 bytes replace "#!/bin/sh",
    // its newline and the first letter of echo, so the length stays the same.
    ASSERT_EQ(::pwrite(writer.get(), "#!/bin/bash", 11, 0), 11);
  }
  const auto answer = kelvo_update_install(app, keyed(), signature);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "installer signature does not verify");
  expect_nothing_happened(installer.size());
}

// A writer anywhere keeps the kernel from running the file; that is an error, never a retry
// by some other road.
TEST_F(SignedInstallTest, AFileSomeoneHoldsOpenForWritingIsNotStarted) {
  const std::string installer = recording_script();
  download_signed("Kelvo.AppImage", installer);
  // Opened after the download is complete and held until the test ends, so it is open during the
  // whole install.
  webapp::UniqueFd writer(::open((scratch() / "Kelvo.AppImage").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer);
  const auto answer = kelvo_update_install(app, keyed(), signature_for(installer));
  ASSERT_FALSE(answer.has_value());
  // The signature is good, so the error is the kernel's own: ETXTBSY, its answer to running a file
  // that is open for writing.
  EXPECT_EQ(answer.error().message, webapp::system_error_text(ETXTBSY));
  expect_nothing_happened(installer.size());
}

// The kernel answers ENOEXEC for a file with neither a program header nor a #! line. The execvp
// family would then hand the file to /bin/sh; here the signed junk must come back as an error.
TEST_F(SignedInstallTest, AFileTheKernelRefusesIsAnErrorNotARetry) {
  const std::string junk = "junk that is neither a script nor a program";
  download_signed("Kelvo.AppImage", junk);
  const auto answer = kelvo_update_install(app, keyed(), signature_for(junk));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, webapp::system_error_text(ENOEXEC));
  EXPECT_EQ(fake->exit_requests(), 0);
}

// A build without a key takes no notice of a signature, whatever it holds.
TEST_F(SignedInstallTest, WithoutAKeyASignatureIsIgnored) {
  const std::string installer = "#!/bin/sh\necho \"$0\" >> '" + record().string() + "'\n";
  download("Kelvo.AppImage", installer, installer.size());
  // Uses the inherited `slot`, not keyed(), so text that the keyed slot would call malformed does
  // not stop the start.
  const auto answer = kelvo_update_install(app, slot, "not a signature at all");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // Run by its path, as it always was.
  EXPECT_EQ(recorded(1), std::vector<std::string>{(scratch() / "Kelvo.AppImage").string()});
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
}

}  // namespace
}  // namespace kelvo::commands::testing
