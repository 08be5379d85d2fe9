#pragma once
// A program under test as a real child process: started with exactly the environment and
// arguments a test gives, its standard output and error in files, waited for with a limit.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "webapp/base/unique_fd.hpp"

namespace kelvo::shell_test {

using namespace std::chrono_literals;
using Environment = std::map<std::string, std::string>;

// Polls `done` until it holds or `timeout` passes; true when it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = 20ms);

// The absolute path of `name` through PATH, or empty when it is not installed.
std::string find_program(const std::string& name);

struct LaunchOptions {
  std::string program;  // absolute path
  std::vector<std::string> args;
  Environment env;               // the whole environment of the child
  std::filesystem::path output;  // "<output>.out" and "<output>.err" receive its output
  int keep_fd = -1;              // a descriptor the child inherits (for -displayfd and the like)
};

class ShellProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ShellProcess(LaunchOptions options);
  ~ShellProcess();
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  pid_t pid() const { return m_pid; }
  std::string out() const;
  std::string err() const;
  std::vector<std::string> out_lines() const;
  // Both outputs, for failure messages.
  std::string describe() const;

  // The exit status (-1 when a signal ended it), or nothing if it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  // True once every process of its group has ended (it and what it started), within
  // `timeout`. Call after it exited.
  bool wait_for_group_exit(std::chrono::milliseconds timeout);
  // Sends `signal` to the process group, waits up to `grace`, then kills the group.
  void stop(int signal = SIGTERM, std::chrono::milliseconds grace = 5s);

 private:
  LaunchOptions m_options;
  pid_t m_pid = -1;
  webapp::UniqueFd m_pidfd;
  std::optional<int> m_status;
};

// Whether `pid` runs (exists and is no zombie).
bool process_running(pid_t pid);
// Running descendants of `root` whose program file is named `basename`.
std::vector<pid_t> descendants_running(pid_t root, const std::string& basename);

}  // namespace kelvo::shell_test
