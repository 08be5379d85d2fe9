// The whole shell process through an update: the page streams an AppImage and installs it,
// receives the path, and the shell ends with status 0 about 0.9 s later while the installer
// it started goes on running.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShellExit, AfterASuccessfulInstallTheShellEndsWithStatusZeroAndTheInstallerRuns) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  char pattern[] = "/tmp/kelvo-exit-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path pid_file = dir / "installer.pid";
  // The installer records its pid, then outlives the shell.
  const std::string installer = "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 20\n";
  const fs::path script = dir / "update.js";
  std::ofstream(script) << "const text = atob('" <<
      [&] {
        static const char* table =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned bits = 0, value = 0;
        for (const char ch : installer) {
          const auto c = static_cast<unsigned char>(ch);
          value = (value << 8) | c;
          bits += 8;
          while (bits >= 6) out += table[(value >> (bits -= 6)) & 63];
        }
        if (bits) out += table[(value << (6 - bits)) & 63];
        while (out.size() % 4) out += '=';
        return out;
      }() << "');\n"
                        << "await __KELVO__.invoke('kelvo_update_begin', {filename: "
                           "'Kelvo-next.AppImage', total: text.length});\n"
                        << "await __KELVO__.invoke('kelvo_update_chunk', {data: btoa(text)});\n"
                        << "return await __KELVO__.invoke('kelvo_update_install');\n";

  const fs::path out = dir / "stdout.txt";
  const std::string runner = KELVO_SHELL_RUNNER;
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("TMPDIR=") || v.starts_with("XDG_DATA_HOME=")) continue;
    env_strings.push_back(v);
  }
  env_strings.push_back("TMPDIR=" + dir.string());
  env_strings.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string url_arg, flag = "--run-js", script_arg = script.string();
  std::vector<char*> argv{const_cast<char*>(runner.c_str()), url_arg.data(), flag.data(),
                          script_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The page hears the path, then the shell ends on its own.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::optional<Clock::time_point> answered;
  int status = 0;
  bool exited = false;
  while (Clock::now() < deadline && !exited) {
    if (!answered && read_all(out).find("script ") != std::string::npos) answered = Clock::now();
    exited = waitpid(pid, &status, WNOHANG) == pid;
    if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the shell did not exit; it printed: " << read_all(out);
  }
  const auto ended = Clock::now();
  const std::string printed = read_all(out);
  const std::string expected_path = (dir / "kelvo-update" / "Kelvo-next.AppImage").string();
  EXPECT_NE(printed.find("script ok \"" + expected_path + "\""), std::string::npos) << printed;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(answered.has_value());
  const auto after = std::chrono::duration<double>(ended - *answered).count();
  EXPECT_GE(after, 0.8) << "the shell must give the page time to hear the answer";
  EXPECT_LE(after, 5.0);

  // The installer outlives the shell.
  const auto pid_deadline = Clock::now() + std::chrono::seconds(5);
  while (!fs::exists(pid_file) && Clock::now() < pid_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t installer_pid = static_cast<pid_t>(std::atoi(read_all(pid_file).c_str()));
  ASSERT_GT(installer_pid, 0);
  EXPECT_EQ(kill(installer_pid, 0), 0) << "the installer stopped with the shell";
  kill(installer_pid, SIGKILL);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
