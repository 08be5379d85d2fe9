/*
 * Starts the shell as a child process for a test and follows it by polling. The constructor
 * prepares a temporary folder, the script file and the environment, then spawns the runner with
 * stdout and stderr going to files in that folder. Waiting for the outcome rereads the stdout
 * file, while waiting for the exit goes through wait_for_exit(), which reaps the child and caches
 * its status. That cached status tells terminate() and the destructor whether the pid may still be
 * signalled.
 */
#include "tests/update_page/shell_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "webapp/base/system_error.hpp"

extern char** environ;

namespace kelvo::testing {
namespace {

// A file that cannot be opened reads as an empty string, so printed() and errors() can also be
// called on a run that did not start.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kTable[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  unsigned value = 0;
  for (const char ch : bytes) {
    // At most 4 bits are left over from the byte before, so 12 bits matter here and the mask drops
    // bits that were already written.
    value = ((value << 8) | static_cast<unsigned char>(ch)) & 0xFFFFu;
    bits += 8;
    while (bits >= 6) out += kTable[(value >> (bits -= 6)) & 63];
  }
  // The last 2 or 4 bits are filled up with zeros on the right. "hi" gives 'a' and 'G' and leaves
  // 1001, which becomes 100100 = 36, 'k'; one '=' then completes "aGk=".
  if (bits) out += kTable[(value << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// The base64 alphabet has no quote or backslash, so the literal needs no escaping.
std::string js_bytes(std::string_view bytes) { return "atob('" + base64(bytes) + "')"; }

ShellRun::ShellRun(const ShellRunOptions& options) {
  char pattern[] = "/tmp/kelvo-shell-run-XXXXXX";
  if (!mkdtemp(pattern)) {
    ADD_FAILURE() << "cannot make a temporary folder";
    return;
  }
  m_dir = pattern;
  const fs::path script = m_dir / "script.js";
  std::ofstream(script) << options.script;

  // The test's environment, with the shell's temporary and data folders in the run's own.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // Inherited entries are dropped before the run's own are added, because a lookup usually stops
    // at the first entry of a name.
    if (v.starts_with("TMPDIR=") || v.starts_with("XDG_DATA_HOME=")) continue;
    if (options.path && v.starts_with("PATH=")) continue;
    env_strings.push_back(v);
  }
  env_strings.push_back("TMPDIR=" + m_dir.string());
  env_strings.push_back("XDG_DATA_HOME=" + (m_dir / "data").string());
  if (options.path) env_strings.push_back("PATH=" + *options.path);
  std::vector<char*> envp;
  // Pointers are taken once the list is complete, since a later push_back could move the strings
  // they point into.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // kelvo-shell-runner "" --run-js <file>: the built-in page, then the script.
  std::string runner = KELVO_SHELL_RUNNER;
  std::string url_arg;
  std::string flag = "--run-js";
  std::string script_arg = script.string();
  std::vector<char*> argv{runner.data(), url_arg.data(), flag.data(), script_arg.data(), nullptr};
  // util-linux's prlimit sets the limit and then runs the shell in its own place (same pid).
  std::string prlimit = "/usr/bin/prlimit";
  std::string fsize;
  if (options.file_size_limit) {
    fsize = "--fsize=" + std::to_string(*options.file_size_limit);
    // The runner becomes prlimit's command, and argv[0], the program spawned below, is then
    // prlimit. posix_spawn does not search PATH, so both need a usable path.
    argv.insert(argv.begin(), {prlimit.data(), fsize.data()});
  }
  const fs::path out = m_dir / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const fs::path err = m_dir / "stderr.txt";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // m_pid stays -1 here, so started() is false and the destructor just removes the folder.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << runner << ": " << webapp::system_error_text(rc);
    return;
  }
  m_pid = pid;
}

ShellRun::~ShellRun() {
  // With a cached status the child is already reaped and its pid may belong to another process, so
  // no signal is sent. Otherwise the blocking waitpid leaves no zombie behind.
  if (started() && !m_status) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  std::error_code ignored;
  if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
}

std::string ShellRun::printed() const { return read_all(m_dir / "stdout.txt"); }
std::string ShellRun::errors() const { return read_all(m_dir / "stderr.txt"); }
std::string ShellRun::describe() const {
  return "its output:\n" + printed() + "its errors:\n" + errors();
}

std::optional<std::string> ShellRun::wait_for_outcome(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const std::string text = printed();
    const auto at = text.find("script ");
    // The newline is required so that a half-written line is not taken as the outcome. "script ok
    // 5\n" gives "ok 5", as the prefix is 7 characters long.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      if (!m_outcome_time) m_outcome_time = Clock::now();
      const auto start = at + 7;
      return text.substr(start, text.find('\n', at) - start);
    }
    // running() reaps a child that has ended, so this check can also set the exit status and
    // times.
    if (Clock::now() >= deadline || !running()) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

std::optional<int> ShellRun::wait_for_exit(std::chrono::milliseconds timeout) {
  // A child can be reaped once; later calls must answer from the cache, as waitpid would fail.
  if (m_status || !started()) return m_status;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t got = waitpid(m_pid, &status, WNOHANG);
    if (got == m_pid) {
      // Both clocks are read when the poll notices the exit, which can be later than the exit
      // itself.
      m_exit_time = Clock::now();
      m_exit_wall_time = std::chrono::system_clock::now();
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return m_status;
    }
    if (got < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

bool ShellRun::running() { return started() && !wait_for_exit(std::chrono::milliseconds(0)); }

std::optional<int> ShellRun::terminate(std::chrono::milliseconds grace) {
  if (!running()) return m_status;
  kill(m_pid, SIGTERM);
  if (auto status = wait_for_exit(grace)) return status;
  kill(m_pid, SIGKILL);
  return wait_for_exit(std::chrono::seconds(5));
}

bool process_running(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat(std::istreambuf_iterator<char>(in), {});
  // The program name stands in parentheses and may contain ')' itself, so the last one ends it: in
  // "12 (a) b) S 1" the state is S. A zombie still answers kill(pid, 0), hence the look at the
  // state.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace kelvo::testing
