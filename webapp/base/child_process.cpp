#include "webapp/base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "webapp/base/unique_fd.hpp"

extern char** environ;

namespace webapp {
namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
  ~SpawnFileActions() {
    if (m_ok) posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool ok() const { return m_ok; }
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
};

// The signals a child gets back at their default disposition, whatever the parent ignores.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    m_initialised = posix_spawnattr_init(&m_attr) == 0;
    if (!m_initialised) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGPIPE);
    m_ok = posix_spawnattr_setsigdefault(&m_attr, &defaults) == 0 &&
           posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnAttributes() {
    if (m_initialised) posix_spawnattr_destroy(&m_attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return m_ok; }
  posix_spawnattr_t* get() { return &m_attr; }

 private:
  posix_spawnattr_t m_attr{};
  bool m_initialised = false;  // destroyed only if made, even when a setting then failed
  bool m_ok = false;
};

// A descriptor that becomes readable when the child ends. Through syscall(): glibc 2.36's
// <sys/pidfd.h> declares pidfd_open without C linkage. Always close-on-exec.
UniqueFd open_pidfd(pid_t pid) noexcept {
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

// Whether the child has ended by the deadline; it is not reaped here.
bool ended_by(pid_t pid, std::chrono::steady_clock::time_point deadline) noexcept {
  using std::chrono::milliseconds;
  const UniqueFd pidfd = open_pidfd(pid);
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    const int timeout = static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, 60'000));
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      const int rc = poll(&p, 1, timeout);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return true;  // let the waitpid answer what went wrong
    } else {
      // No pidfd (a kernel before 5.3, or no such child): look without taking its status.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
          errno != EINTR) {
        return true;
      }
      if (info.si_pid == pid) return true;
      if (timeout > 0) usleep(static_cast<useconds_t>(std::min(timeout, 10)) * 1000);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

bool has_nul(const std::string& program, const std::vector<std::string>& args) {
  if (program.find('\0') != std::string::npos) return true;
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return true;
  }
  return false;
}

// The child's side of spawn_from_descriptor. Between fork and exec a child of a threaded
// process may only make async-signal-safe calls: no allocation, no locks, no stdio. Any
// failure goes back to the parent as the errno through `report` (closed on exec).
[[noreturn]] void exec_descriptor_in_child(int program, char* const* argv, bool silence_output,
                                           int report) noexcept {
  int errnum = 0;
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  if (sigaction(SIGXFSZ, &defaults, nullptr) != 0 || sigaction(SIGPIPE, &defaults, nullptr) != 0) {
    errnum = errno;
  }
  if (errnum == 0 && silence_output) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0 || dup2(null_fd, STDERR_FILENO) < 0) {
      errnum = errno;
    } else if (null_fd > STDERR_FILENO) {
      close(null_fd);
    }
  }
  // A "#!" script is handed to its interpreter as /dev/fd/<program>: it must stay open.
  if (errnum == 0 && fcntl(program, F_SETFD, 0) != 0) errnum = errno;
  if (errnum == 0) {
    fexecve(program, argv, environ);
    errnum = errno;
  }
  const char* bytes = reinterpret_cast<const char*>(&errnum);
  std::size_t left = sizeof errnum;
  while (left > 0) {
    const ssize_t n = write(report, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(127);
}

}  // namespace

Result<pid_t, SpawnError> spawn_from_descriptor(int program, const std::string& argv0,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options) {
  if (has_nul(argv0, args)) return Unexpected<SpawnError>{{0, true}};
  // Everything the child needs is made before the fork.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Unexpected<SpawnError>{{errno, false}};
  const pid_t pid = fork();
  if (pid == 0) exec_descriptor_in_child(program, argv.data(), options.silence_output, report[1]);
  const int fork_errno = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return Unexpected<SpawnError>{{fork_errno, false}};
  }
  // The write end closes on a successful exec: end of file means the program runs.
  int errnum = 0;
  ssize_t n = 0;
  do {
    n = read(report[0], &errnum, sizeof errnum);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == 0) return pid;
  // The child never ran the program: reap it, and answer why.
  wait_for_exit(pid);
  if (n != static_cast<ssize_t>(sizeof errnum) || errnum == 0) errnum = EIO;
  return Unexpected<SpawnError>{{errnum, false}};
}

Result<pid_t, SpawnError> spawn_process(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const SpawnOptions& options) {
  if (program.find('\0') != std::string::npos) return Unexpected<SpawnError>{{0, true}};
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return Unexpected<SpawnError>{{0, true}};
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnFileActions actions;
  if (!actions.ok()) return Unexpected<SpawnError>{{ENOMEM, false}};
  if (options.silence_output) {
    int rc =
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    if (rc != 0) return Unexpected<SpawnError>{{rc, false}};
  }
  SpawnAttributes attributes;
  if (!attributes.ok()) return Unexpected<SpawnError>{{ENOMEM, false}};
  pid_t pid = 0;
  const int rc = options.search_path ? posix_spawnp(&pid, program.c_str(), actions.get(),
                                                    attributes.get(), argv.data(), environ)
                                     : posix_spawn(&pid, program.c_str(), actions.get(),
                                                   attributes.get(), argv.data(), environ);
  if (rc != 0) return Unexpected<SpawnError>{{rc, false}};
  return pid;
}

int wait_for_exit(pid_t pid) noexcept {
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::optional<int> wait_for_exit_within(pid_t pid, std::chrono::milliseconds bound) noexcept {
  if (!ended_by(pid, std::chrono::steady_clock::now() + bound)) return std::nullopt;
  return wait_for_exit(pid);
}

}  // namespace webapp
