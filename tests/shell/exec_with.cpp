// Runs one program the way the process tests need it, then becomes that program (same pid):
//
//   shell_test_exec_with [--env NAME=VALUE]... [--stdout FILE] [--stderr FILE] [--keep-fd N]
//                        -- /absolute/program [args...]
//
// The environment is exactly the --env entries (nothing leaks in from the test's own),
// standard input is /dev/null, and every descriptor but 0, 1, 2 and the kept one is closed.
// The program leads a new process group, so a test can end it and everything it started at
// once, and it dies with the test process if the test is killed.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "webapp/base/system_error.hpp"

namespace {

[[noreturn]] void die(const std::string& what, int errnum) {
  const std::string line =
      "shell_test_exec_with: " + what + ": " + webapp::system_error_text(errnum) + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  _exit(127);
}

void redirect(const char* path, int target) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) die(std::string("cannot open ") + path, errno);
  if (dup2(fd, target) < 0) die("dup2", errno);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t parent = getppid();
  std::vector<std::string> env;
  const char* out = nullptr;
  const char* err = nullptr;
  int keep_fd = -1;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) die("missing value after " + arg, EINVAL);
    const char* value = argv[++i];
    if (arg == "--env") {
      env.emplace_back(value);
    } else if (arg == "--stdout") {
      out = value;
    } else if (arg == "--stderr") {
      err = value;
    } else if (arg == "--keep-fd") {
      keep_fd = std::atoi(value);
    } else {
      die("unknown option " + arg, EINVAL);
    }
  }
  if (i >= argc) die("no program given", EINVAL);

  // If the test dies, so does everything it started; the check after it closes the race
  // where the parent died before the request was made.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die("prctl", errno);
  if (getppid() != parent) _exit(127);
  if (setpgid(0, 0) != 0) die("setpgid", errno);

  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0) die("cannot open /dev/null", errno);
  close(null_fd);
  if (out) redirect(out, STDOUT_FILENO);
  if (err) redirect(err, STDERR_FILENO);

  // Close what the test process had open (its X connection, server sockets, other pipes).
  if (keep_fd > STDERR_FILENO) {
    if (keep_fd > 3) close_range(3, static_cast<unsigned>(keep_fd) - 1, 0);
    close_range(static_cast<unsigned>(keep_fd) + 1, ~0U, 0);
  } else {
    close_range(3, ~0U, 0);
  }

  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(argv[i], argv + i, envp.data());
  die(std::string("cannot run ") + argv[i], errno);
}
