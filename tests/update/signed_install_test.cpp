// The hand-off in a build that carries a public key: only an installer whose signature
// verifies is started, and what starts is the file that was verified. Real minisign keys and
// signatures, real children.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "commands/installer_handoff.hpp"
#include "tests/update/minisign_fixture.hpp"
#include "webapp/base/system_error.hpp"
#include "webapp/base/unique_fd.hpp"

namespace kelvo::commands::testing {
namespace {

class SignedInstallTest : public RecordingChildrenTest {
 protected:
  void SetUp() override {
    RecordingChildrenTest::SetUp();
    m_key = make_minisign_key(root(), "release");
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
    return "#!/bin/sh\necho \"$*|$(readlink /proc/$$/fd/1)|$(readlink /proc/$$/fd/2)\" >> '" +
           record().string() + "'\necho \"$0 $(stat -L -c %d:%i \"$0\")\" >> '" +
           started_as().string() + "'\n";
  }
  fs::path started_as() const { return root() / "started-as"; }

  // What ran is the file that was verified, started from the descriptor it was verified
  // through: by its path, it could be another file by then.
  void expect_started_from_the_verified_file(const fs::path& path) const {
    struct stat verified {};
    ASSERT_EQ(::stat(path.c_str(), &verified), 0);
    std::string line;
    ASSERT_TRUE(wait_until([&] {
      line = read_file(started_as()).value_or("");
      return !line.empty() && line.back() == '\n';
    })) << "the installer never recorded how it was started";
    line.pop_back();
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::string as = line.substr(0, space);
    EXPECT_TRUE(as.starts_with("/dev/fd/") && as.size() > 8 &&
                as.find_first_not_of("0123456789", 8) == std::string::npos)
        << "started as " << as << ", not from the descriptor it was verified through";
    EXPECT_EQ(line.substr(space + 1),
              std::to_string(verified.st_dev) + ":" + std::to_string(verified.st_ino))
        << "what ran is not the file that was verified";
  }
  void install_xdg_open() const {
    write_file(bin() / "xdg-open",
               "#!/bin/sh\necho \"xdg-open $*\" >> '" + record().string() + "'\n");
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  }

  // The signature minisign makes for `bytes`, signed apart from the download as a release is.
  std::string signature_for(std::string_view bytes, SignatureForm form = SignatureForm::hashed,
                            const MinisignKey* by = nullptr) const {
    const fs::path release = root() / "release.bin";
    write_file(release, bytes);
    return minisign_sign(release, by ? *by : key(), "timestamp:1767052800\tfile:release", form);
  }

  // begin and one chunk into the keyed slot.
  void download_signed(std::string_view name, std::string_view bytes) {
    ASSERT_TRUE(kelvo_update_begin(keyed(), name, bytes.size()).has_value());
    ASSERT_EQ(kelvo_update_chunk(app, keyed(), base64_encode(bytes)).value(), bytes.size());
  }

  // Nothing started, no exit asked for, and the record as the download left it.
  void expect_nothing_happened(std::uint64_t received) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a stray child would show
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(fake->exit_requests(), 0);
    EXPECT_EQ(kelvo_update_chunk(app, keyed(), "").value(), received);
  }

 private:
  MinisignKey m_key;
  MinisignKey m_other_key;
  std::unique_ptr<UpdateSlot> m_slot;
};

class SignedFormTest : public SignedInstallTest,
                       public ::testing::WithParamInterface<SignatureForm> {};

TEST_P(SignedFormTest, TheRightSignatureStartsTheVerifiedFile) {
  const std::string installer = recording_script();
  download_signed("Kelvo.AppImage", installer);
  const fs::path path = scratch() / "Kelvo.AppImage";

  const auto answer = kelvo_update_install(app, keyed(), signature_for(installer, GetParam()));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, path.string());
  EXPECT_EQ(mode_of(path), 0755u);
  EXPECT_EQ(recorded(1), std::vector<std::string>{"|/dev/null|/dev/null"});
  expect_started_from_the_verified_file(path);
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
  EXPECT_EQ(recorded(1), std::vector<std::string>{"/S /UPDATE /R|/dev/null|/dev/null"});
  expect_started_from_the_verified_file(path);
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
}

TEST_F(SignedInstallTest, AVerifiedDebStillGoesToXdgOpen) {
  install_xdg_open();
  const std::string package = "!<arch>\nnot really a package";
  download_signed("kelvo.deb", package);
  const auto answer = kelvo_update_install(app, keyed(), signature_for(package));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(recorded(1),
            std::vector<std::string>{"xdg-open " + (scratch() / "kelvo.deb").string()});
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
}

// Every refusal starts nothing, asks for no exit and leaves the record alone.
struct Refusal {
  const char* name;
  const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedSignatureTest : public SignedInstallTest,
                             public ::testing::WithParamInterface<Refusal> {
 protected:
  std::optional<std::string> signature(const std::string& installer) const {
    const std::string name = GetParam().name;
    if (name == "none") return std::nullopt;
    if (name == "another_files") return signature_for(installer + "x");
    if (name == "another_keys")
      return signature_for(installer, SignatureForm::hashed, &other_key());
    if (name == "garbage") return "\x01\xff garbage\n\n\n\n";
    if (name == "unpadded_base64" || name == "wrong_length_base64" || name == "altered_comment" ||
        name == "missing_lines" || name == "over_long_line") {
      std::istringstream in(signature_for(installer));
      std::vector<std::string> l;
      for (std::string line; std::getline(in, line);) l.push_back(line);
      if (name == "unpadded_base64") l[1] = l[1].substr(0, l[1].find('='));
      if (name == "wrong_length_base64") l[3] = l[3].substr(4);
      if (name == "altered_comment") l[2] += " (and more)";
      if (name == "missing_lines") l.resize(2);
      if (name == "over_long_line") l[0] += std::string(9000, 'u');
      std::string text;
      for (const auto& line : l) text += line + "\n";
      return text;
    }
    ADD_FAILURE() << "no such case";
    return std::nullopt;
  }
};

TEST_P(RefusedSignatureTest, StartsNothing) {
  const std::string installer = recording_script();
  download_signed("Kelvo.AppImage", installer);
  const auto answer = kelvo_update_install(app, keyed(), signature(installer));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, GetParam().message);
  EXPECT_EQ(mode_of(scratch() / "Kelvo.AppImage"), 0600u) << "not even made executable";
  expect_nothing_happened(installer.size());
}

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

// Changed after its last chunk, same size, same file: the size checks pass, the signature
// does not.
TEST_F(SignedInstallTest, AFileChangedAfterTheLastChunkIsRefused) {
  const std::string installer = recording_script();
  download_signed("Kelvo.AppImage", installer);
  const std::string signature = signature_for(installer);
  {
    webapp::UniqueFd writer(::open((scratch() / "Kelvo.AppImage").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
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
  webapp::UniqueFd writer(::open((scratch() / "Kelvo.AppImage").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer);
  const auto answer = kelvo_update_install(app, keyed(), signature_for(installer));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, webapp::system_error_text(ETXTBSY));
  expect_nothing_happened(installer.size());
}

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
  const auto answer = kelvo_update_install(app, slot, "not a signature at all");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // Run by its path, as it always was.
  EXPECT_EQ(recorded(1), std::vector<std::string>{(scratch() / "Kelvo.AppImage").string()});
  EXPECT_TRUE(wait_until([&] { return fake->exit_requests() == 1; }));
}

}  // namespace
}  // namespace kelvo::commands::testing
