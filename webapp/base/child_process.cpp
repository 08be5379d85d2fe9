#include "webapp/base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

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

// The child's argument vector, over the strings it was made from: built once, before any
// fork, for either way of starting. Fails on NUL inside an argument.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& argv0, const std::vector<std::string>& args) {
    if (argv0.find('\0') != std::string::npos) return;
    for (const auto& a : args) {
      if (a.find('\0') != std::string::npos) return;
    }
    m_argv.reserve(args.size() + 2);
    m_argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& a : args) m_argv.push_back(const_cast<char*>(a.c_str()));
    m_argv.push_back(nullptr);
  }
  bool ok() const { return !m_argv.empty(); }
  char* const* get() const { return m_argv.data(); }

 private:
  std::vector<char*> m_argv;
};

struct StreamTarget {
  int fd;
  StandardStream where;
  int flags;  // how /dev/null is opened for it
};

// The three standard streams and where the options send them.
std::array<StreamTarget, 3> stream_targets(const SpawnOptions& options) noexcept {
  return {{{STDIN_FILENO, options.input, O_RDONLY},
           {STDOUT_FILENO, options.output, O_WRONLY},
           {STDERR_FILENO, options.error, O_WRONLY}}};
}

// Blocks every signal for the life of the object, so that between fork and exec no handler
// of the parent's runs in the child; the old mask comes back when it ends.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &m_old);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
  const sigset_t& old_mask() const { return m_old; }

 private:
  sigset_t m_old{};
};

// The child's side of spawn_from_descriptor. Between fork and exec a child of a threaded
// process may only make async-signal-safe calls: no allocation, no locks, no stdio. Any
// failure goes back to the parent as the errno through `report` (closed on exec). Signals
// arrive blocked: every handler is put back to its default first, as posix_spawn does, and
// the caller's mask is restored last.
[[noreturn]] void exec_descriptor_in_child(int program, char* const* argv,
                                           const std::array<StreamTarget, 3>& streams,
                                           const sigset_t& mask, int report) noexcept {
  int errnum = 0;
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current = {};
    if (sigaction(signal, nullptr, &current) != 0) continue;  // not one a program may set
    const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    // What the parent ignores stays ignored across exec, but for these two, which a program
    // expects at their default.
    const bool to_default = signal == SIGXFSZ || signal == SIGPIPE;
    if ((handled || to_default) && sigaction(signal, &defaults, nullptr) != 0 && to_default) {
      errnum = errno;
    }
  }
  for (const auto& stream : streams) {
    if (errnum != 0 || stream.where != StandardStream::null) continue;
    const int null_fd = open("/dev/null", stream.flags);
    if (null_fd < 0 || dup2(null_fd, stream.fd) < 0) {
      errnum = errno;
    } else if (null_fd > STDERR_FILENO) {
      close(null_fd);
    }
  }
  // A "#!" script is handed to its interpreter as /dev/fd/<program>: it must stay open.
  if (errnum == 0 && fcntl(program, F_SETFD, 0) != 0) errnum = errno;
  if (errnum == 0 && sigprocmask(SIG_SETMASK, &mask, nullptr) != 0) errnum = errno;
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

Result<pid_t, SpawnError> fork_and_exec(int program, const ArgumentVector& argv,
                                        const SpawnOptions& options) {
  const auto streams = stream_targets(options);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Unexpected<SpawnError>{{errno, false}};
  pid_t pid = 0;
  int fork_errno = 0;
  {
    const AllSignalsBlocked blocked;
    pid = fork();
    if (pid == 0)
      exec_descriptor_in_child(program, argv.get(), streams, blocked.old_mask(), report[1]);
    fork_errno = errno;
  }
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

Result<pid_t, SpawnError> posix_spawn_program(const std::string& program,
                                              const ArgumentVector& argv,
                                              const SpawnOptions& options) {
  SpawnFileActions actions;
  if (!actions.ok()) return Unexpected<SpawnError>{{ENOMEM, false}};
  for (const auto& stream : stream_targets(options)) {
    if (stream.where != StandardStream::null) continue;
    const int rc =
        posix_spawn_file_actions_addopen(actions.get(), stream.fd, "/dev/null", stream.flags, 0);
    if (rc != 0) return Unexpected<SpawnError>{{rc, false}};
  }
  SpawnAttributes attributes;
  if (!attributes.ok()) return Unexpected<SpawnError>{{ENOMEM, false}};
  pid_t pid = 0;
  const int rc = options.search_path ? posix_spawnp(&pid, program.c_str(), actions.get(),
                                                    attributes.get(), argv.get(), environ)
                                     : posix_spawn(&pid, program.c_str(), actions.get(),
                                                   attributes.get(), argv.get(), environ);
  if (rc != 0) return Unexpected<SpawnError>{{rc, false}};
  return pid;
}

}  // namespace

Result<pid_t, SpawnError> spawn_from_descriptor(int program, const std::string& argv0,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options) {
  const ArgumentVector argv(argv0, args);
  if (!argv.ok()) return Unexpected<SpawnError>{{0, true}};
  return fork_and_exec(program, argv, options);
}

Result<pid_t, SpawnError> spawn_process(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const SpawnOptions& options) {
  const ArgumentVector argv(program, args);
  if (!argv.ok()) return Unexpected<SpawnError>{{0, true}};
  return posix_spawn_program(program, argv, options);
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
