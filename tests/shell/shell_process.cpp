#include "tests/shell/shell_process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "webapp/base/child_process.hpp"
#include "webapp/base/system_error.hpp"

#ifndef KELVO_TEST_EXEC_WITH
#error "KELVO_TEST_EXEC_WITH must name the exec helper"
#endif

namespace kelvo::shell_test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One line of /proc/<pid>/stat: the fields after the command name's ")".
struct ProcessInfo {
  pid_t pid = 0;
  char state = '?';
  pid_t ppid = 0;
  pid_t group = 0;
  // A zombie has released everything; only its parent's wait is missing (and an orphan's
  // parent is the machine's init, which may take its time).
  bool live() const { return state != 'Z' && state != 'X'; }
};

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    ProcessInfo info;
    info.pid = static_cast<pid_t>(std::stol(name));
    rest >> info.state >> info.ppid >> info.group;
    if (rest) processes.push_back(info);
  }
  return processes;
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

ShellProcess::ShellProcess(LaunchOptions options) : m_options(std::move(options)) {
  std::vector<std::string> args;
  for (const auto& [name, value] : m_options.env) {
    args.emplace_back("--env");
    args.push_back(name + "=" + value);
  }
  args.insert(args.end(), {"--stdout", m_options.output.string() + ".out", "--stderr",
                           m_options.output.string() + ".err"});
  if (m_options.keep_fd >= 0) {
    args.emplace_back("--keep-fd");
    args.push_back(std::to_string(m_options.keep_fd));
  }
  args.emplace_back("--");
  args.push_back(m_options.program);
  args.insert(args.end(), m_options.args.begin(), m_options.args.end());

  webapp::SpawnOptions spawn;
  spawn.search_path = false;
  auto pid = webapp::spawn_process(KELVO_TEST_EXEC_WITH, args, spawn);
  if (!pid) {
    throw std::runtime_error("cannot start " + m_options.program + ": " +
                             webapp::system_error_text(pid.error().errnum));
  }
  m_pid = *pid;
  // A pidfd lets us wait with a limit and still reap through wait_for_exit.
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  m_pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0)));
  if (!m_pidfd) {
    const int err = errno;
    stop(SIGKILL, 0ms);
    throw std::runtime_error("pidfd_open: " + webapp::system_error_text(err));
  }
}

ShellProcess::~ShellProcess() {
  if (!m_status) stop(SIGKILL, 0ms);
  // What it started shares its group: WebKit's network process outlives the shell by a
  // second or two, still writing to the cache. End it before the test's folder goes. The
  // group id cannot be reused while a member lives, so this reaches nothing else.
  if (wait_for_group_exit(0ms)) return;
  kill(-m_pid, SIGTERM);
  if (wait_for_group_exit(5s)) return;
  kill(-m_pid, SIGKILL);
  (void)wait_for_group_exit(5s);
}

bool ShellProcess::wait_for_group_exit(std::chrono::milliseconds timeout) {
  return wait_until(
      [this] {
        const auto processes = list_processes();
        return std::none_of(processes.begin(), processes.end(),
                            [this](const ProcessInfo& p) { return p.group == m_pid && p.live(); });
      },
      timeout);
}

std::string ShellProcess::out() const { return read_file(m_options.output.string() + ".out"); }
std::string ShellProcess::err() const { return read_file(m_options.output.string() + ".err"); }

std::vector<std::string> ShellProcess::out_lines() const {
  std::vector<std::string> lines;
  std::stringstream text(out());
  std::string line;
  // Only complete lines: the child may be writing the last one right now.
  while (std::getline(text, line)) {
    if (text.eof()) break;
    lines.push_back(line);
  }
  return lines;
}

std::string ShellProcess::describe() const {
  return m_options.program + " (pid " + std::to_string(m_pid) + ")\n--- stdout:\n" + out() +
         "--- stderr:\n" + err();
}

std::optional<int> ShellProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (m_status) return m_status;
  pollfd p{m_pidfd.get(), POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return std::nullopt;
  m_status = webapp::wait_for_exit(m_pid);
  m_pidfd.reset();
  return m_status;
}

bool ShellProcess::running() { return !wait_exit(0ms).has_value(); }

void ShellProcess::stop(int signal, std::chrono::milliseconds grace) {
  if (m_status) return;
  // The helper made the child lead its own group: this reaches what it started too.
  // Right after the start the child may not lead its group yet; then it is alone anyway.
  if (kill(-m_pid, signal) != 0) kill(m_pid, signal);
  if (wait_exit(grace)) return;
  if (kill(-m_pid, SIGKILL) != 0) kill(m_pid, SIGKILL);
  if (!m_pidfd) {
    m_status = webapp::wait_for_exit(m_pid);
    return;
  }
  (void)wait_exit(10s);
}

std::vector<pid_t> descendants_running(pid_t root, const std::string& basename) {
  const auto processes = list_processes();
  std::map<pid_t, pid_t> parent;
  for (const auto& p : processes) parent[p.pid] = p.ppid;
  std::vector<pid_t> found;
  for (const auto& p : processes) {
    if (!p.live()) continue;
    bool below = false;
    for (pid_t up = p.ppid; up > 1 && !below; up = parent.count(up) ? parent[up] : 0) {
      below = up == root;
    }
    if (!below) continue;
    const std::string cmdline = read_file("/proc/" + std::to_string(p.pid) + "/cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    const auto slash = argv0.rfind('/');
    if ((slash == std::string::npos ? argv0 : argv0.substr(slash + 1)) == basename) {
      found.push_back(p.pid);
    }
  }
  return found;
}

bool process_running(pid_t pid) {
  const auto processes = list_processes();
  return std::any_of(processes.begin(), processes.end(),
                     [pid](const ProcessInfo& p) { return p.pid == pid && p.live(); });
}

}  // namespace kelvo::shell_test
