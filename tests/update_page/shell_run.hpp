#pragma once
// The whole shell as a child process: kelvo-shell-runner with the built-in page, which runs
// one page script after the first load and prints its outcome ("script ok <json>" or
// "script error <message>"). Each run has a private folder for TMPDIR and the data folder,
// and may have a PATH of its own; what the shell printed (stdout and stderr) is kept in files
// there.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// RFC 4648 base64 with padding, to put bytes into a page script.
std::string base64(std::string_view bytes);

// A page-script string literal holding `bytes` (through atob, so any byte survives).
std::string js_bytes(std::string_view bytes);

struct ShellRunOptions {
  std::string script;               // the body of an async function run in the page
  std::optional<std::string> path;  // PATH for the shell; the test's own when absent
  // A file-size limit (RLIMIT_FSIZE, bytes) for the shell and what it starts.
  std::optional<unsigned long> file_size_limit = std::nullopt;
};

class ShellRun {
 public:
  // Writes the script and starts the shell; fails the calling test (and stays without a
  // process) when the runner cannot be started.
  explicit ShellRun(const ShellRunOptions& options);
  // Kills the shell if it still runs and removes the folder.
  ~ShellRun();
  ShellRun(const ShellRun&) = delete;
  ShellRun& operator=(const ShellRun&) = delete;

  bool started() const { return m_pid > 0; }
  const fs::path& dir() const { return m_dir; }
  fs::path scratch_dir() const { return m_dir / "kelvo-update"; }
  std::string printed() const;
  // What it wrote to stderr.
  std::string errors() const;
  // Both, for a failure message.
  std::string describe() const;

  // The script's outcome line without its "script " prefix, e.g. "ok \"/tmp/...\"", once the
  // shell printed it; nothing after `timeout` or when the shell ended without it.
  std::optional<std::string> wait_for_outcome(std::chrono::milliseconds timeout);
  // When wait_for_outcome() first saw the outcome.
  std::optional<Clock::time_point> outcome_time() const { return m_outcome_time; }

  // The exit status (-1 when a signal ended it), or nothing while it still runs after
  // `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  std::optional<Clock::time_point> exit_time() const { return m_exit_time; }
  // The same moment by the wall clock, to compare with times the page took (Date.now()).
  std::optional<std::chrono::system_clock::time_point> exit_wall_time() const {
    return m_exit_wall_time;
  }
  bool running();
  // SIGTERM, then SIGKILL if it has not ended within `grace`. Answers as wait_for_exit().
  std::optional<int> terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  fs::path m_dir;
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::optional<Clock::time_point> m_outcome_time;
  std::optional<Clock::time_point> m_exit_time;
  std::optional<std::chrono::system_clock::time_point> m_exit_wall_time;
};

// Whether `pid` runs (exists and is no zombie).
bool process_running(pid_t pid);

}  // namespace kelvo::testing
