// The whole shell, built with a public key, through the signed hand-off: the page streams an
// installer, sends its .minisig text with install, and only a signature that verifies starts
// the installer and ends the shell with status 0. Signatures are made here with minisign and
// the build's test key.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/quiet_run.hpp"
#include "tests/update_page/installer_shell_fixture.hpp"
#include "tests/update_page/shell_run.hpp"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;

// Started from its descriptor, the installer finds the run's folder through the TMPDIR the
// shell passed on; it records its pid there and outlives the shell.
constexpr const char* kInstaller =
    "#!/bin/sh\necho $$ >> \"$TMPDIR/installers.log\"\nexec sleep 20\n";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The trusted comment of a release of this product: the shell is 1.0.0.
std::string release_comment(std::string_view file = "Kelvo-next.AppImage",
                            std::string_view product = "io.kelvo.desktop.wellbeing",
                            std::string_view version = "1.1.0") {
  return "timestamp:1767052800\tfile:" + std::string(file) + "\tproduct:" + std::string(product) +
         "\tversion:" + std::string(version);
}

// The .minisig text minisign writes for `bytes` with the build's test key (or `secret_key`);
// "-l" for the legacy form over the bytes themselves.
std::string sign(std::string_view bytes, bool legacy,
                 const std::string& secret_key = KELVO_TEST_SECRET_KEY,
                 const std::string& comment = release_comment()) {
  char pattern[] = "/tmp/kelvo-signed-shell-XXXXXX";
  if (!mkdtemp(pattern)) return {};
  const fs::path dir = pattern;
  const fs::path file = dir / "installer";
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::vector<std::string> words{"minisign", "-S",          "-s", secret_key,
                                 "-m",       file.string(), "-t", comment};
  if (legacy) words.emplace_back("-l");
  EXPECT_EQ(webapp::testing::run_quietly(words, webapp::testing::ErrorOutput::keep), 0)
      << "minisign -S failed";
  std::string signature = read_all(file.string() + ".minisig");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return signature;
}

// Streams `bytes` as one chunk under `filename`, then installs with `install_arguments` (a
// JS object).
std::string download_and_install(std::string_view bytes, const std::string& install_arguments,
                                 const std::string& filename = "Kelvo-next.AppImage") {
  return "const bytes = " + js_bytes(bytes) +
         ";\n"
         "await __KELVO__.invoke('kelvo_update_begin', {filename: '" +
         filename +
         "', "
         "total: bytes.length});\n"
         "await __KELVO__.invoke('kelvo_update_chunk', {data: btoa(bytes)});\n"
         "const before = Date.now();\n"
         "let install;\n"
         "try { install = {path: await __KELVO__.invoke('kelvo_update_install', " +
         install_arguments +
         ")}; } catch (e) { install = {error: e}; }\n"
         "return install;";
}

using SignedShellTest = InstallerShellTest;

class SignedFormShellTest : public SignedShellTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SignedFormShellTest, TheRightSignatureStartsTheInstallerAndTheShellEndsWithZero) {
  const std::string signature = nlohmann::json(sign(kInstaller, GetParam())).dump();
  ShellRun run({download_and_install(kInstaller, "{signature: " + signature + "}"), {}});
  ASSERT_TRUE(run.started());
  const auto outcome = run.wait_for_outcome(30s);
  ASSERT_TRUE(outcome) << run.printed();
  ASSERT_TRUE(outcome->starts_with("ok ")) << *outcome;
  const auto answer = nlohmann::json::parse(outcome->substr(3));
  ASSERT_TRUE(answer.contains("path")) << *outcome;
  EXPECT_EQ(answer["path"], (run.scratch_dir() / "Kelvo-next.AppImage").string());

  const auto status = run.wait_for_exit(30s);
  ASSERT_TRUE(status) << "the shell did not exit; it printed: " << run.printed();
  EXPECT_EQ(*status, 0);
  m_installers = wait_for_installers(run, 1);
  ASSERT_EQ(m_installers.size(), 1u);
  EXPECT_TRUE(process_running(m_installers[0])) << "the installer stopped with the shell";
}

INSTANTIATE_TEST_SUITE_P(Forms, SignedFormShellTest, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Ed" : "ED"); });

// A refused install answers why, starts nothing, and the shell goes on serving the page.
struct RefusedInstall {
  const char* name;
  std::string arguments;  // the JS argument object of install
  std::string error;
};

void PrintTo(const RefusedInstall& c, std::ostream* os) { *os << c.name; }

class RefusedInstallShellTest : public SignedShellTest,
                                public ::testing::WithParamInterface<RefusedInstall> {};

TEST_P(RefusedInstallShellTest, StartsNothingAndTheShellStaysUp) {
  std::string arguments = GetParam().arguments;
  std::string signature;
  if (arguments == "another file's signature") signature = sign("another installer", false);
  if (arguments == "an altered trusted comment") {
    signature = sign(kInstaller, false);
    signature.insert(signature.find("\ntrusted comment: ") + 18, "not ");
  }
  if (arguments == "another key's signature") {
    char pattern[] = "/tmp/kelvo-other-key-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    ASSERT_EQ(
        webapp::testing::run_quietly({"minisign", "-G", "-W", "-p", (dir / "other.pub").string(),
                                      "-s", (dir / "other.key").string()},
                                     webapp::testing::ErrorOutput::keep),
        0);
    signature = sign(kInstaller, false, (dir / "other.key").string());
    fs::remove_all(dir);
  }
  // Genuine signatures, by the build's own key, of releases this shell must not install.
  std::string filename = "Kelvo-next.AppImage";
  if (arguments == "a downgrade's signature") {
    signature = sign(kInstaller, false, KELVO_TEST_SECRET_KEY,
                     release_comment("Kelvo-next.AppImage", "io.kelvo.desktop.wellbeing", "0.9.0"));
  }
  if (arguments == "another product's signature") {
    signature =
        sign(kInstaller, false, KELVO_TEST_SECRET_KEY,
             release_comment("Kelvo-next.AppImage", "io.kelvo.desktop.focus", "2.0.0-beta.1"));
  }
  if (arguments == "a renamed installer's signature") {
    signature =
        sign(kInstaller, false, KELVO_TEST_SECRET_KEY, release_comment("Kelvo-1.1.0.AppImage"));
    filename = "Kelvo-9.9.9.AppImage";
  }
  if (!signature.empty()) arguments = "{signature: " + nlohmann::json(signature).dump() + "}";
  ShellRun run({download_and_install(kInstaller, arguments, filename), {}});
  ASSERT_TRUE(run.started());
  const auto outcome = run.wait_for_outcome(30s);
  ASSERT_TRUE(outcome) << run.printed();
  ASSERT_TRUE(outcome->starts_with("ok ")) << *outcome;
  const auto answer = nlohmann::json::parse(outcome->substr(3));
  EXPECT_EQ(answer["error"], GetParam().error) << *outcome;

  // Well past the 0.9 s a started installer would give the shell.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(run.running()) << run.printed();
  EXPECT_TRUE(recorded_installers(run).empty());
  EXPECT_TRUE(run.terminate().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, RefusedInstallShellTest,
    ::testing::Values(
        RefusedInstall{"none", "{}", "installer signature missing"},
        RefusedInstall{"null", "{signature: null}", "installer signature missing"},
        RefusedInstall{"another_files", "another file's signature",
                       "installer signature does not verify"},
        RefusedInstall{"altered_trusted_comment", "an altered trusted comment",
                       "installer trusted comment does not verify"},
        RefusedInstall{"another_keys", "another key's signature",
                       "installer signed by another key"},
        RefusedInstall{"garbage", "{signature: 'garbage\\n\\n\\n\\n'}",
                       "malformed installer signature: the first line is not an untrusted "
                       "comment"},
        RefusedInstall{"downgraded", "a downgrade's signature",
                       "installer is not newer than this version"},
        RefusedInstall{"other_product", "another product's signature",
                       "installer signature is for another product"},
        RefusedInstall{"renamed", "a renamed installer's signature",
                       "installer signature is for another file"},
        RefusedInstall{"not_a_string", "{signature: 42}",
                       "invalid args `signature` for command `kelvo_update_install`: expected a "
                       "string, got an integer"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelvo::testing
