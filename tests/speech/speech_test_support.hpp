#pragma once
// Helpers for the speech tests: a private temporary directory, scoped environment changes,
// stand-in programs that record how they were run, and a wait that keeps the default main
// context turning (so child watches fire) and fails instead of hanging.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::commands::speech_test {

namespace fs = std::filesystem;

// A fresh directory under TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Sets (or, with nullopt, unsets) one environment variable and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Points this process's stdout and stderr at a file for the scope, so a test can tell
// which children inherited them.
class RedirectStdStreams {
 public:
  explicit RedirectStdStreams(const fs::path& file);
  ~RedirectStdStreams();
  RedirectStdStreams(const RedirectStdStreams&) = delete;
  RedirectStdStreams& operator=(const RedirectStdStreams&) = delete;

 private:
  int m_saved_out = -1;
  int m_saved_err = -1;
};

void write_file(const fs::path& path, const std::string& content, bool executable = false);
std::string read_file(const fs::path& path);

// Where a program lives in the system's own directories (not the test's PATH).
std::optional<fs::path> system_program(const std::string& name);

// One run of a stand-in, as it recorded itself.
struct ProgramRun {
  std::string program;
  std::string stdout_target;  // what its fd 1 pointed at, e.g. "/dev/null"
  std::string stderr_target;
  std::vector<std::string> args;
};

// A directory of stand-in programs that all append to one log. Every record is a list of
// NUL-terminated fields, so empty arguments and line breaks survive.
class StandIns {
 public:
  explicit StandIns(fs::path dir);

  const fs::path& bin() const { return m_bin; }
  const fs::path& log() const { return m_log; }

  // A program that records its run, then runs `tail` (shell text; empty: exit 0).
  void install(const std::string& name, const std::string& tail = "") const;
  // `which` that records its run and hands over to the system's own `which`.
  void install_real_which() const;
  void remove(const std::string& name) const;

  // Complete records only: a run still being written is left out.
  std::vector<ProgramRun> runs() const;
  std::vector<ProgramRun> runs_of(const std::string& program) const;

 private:
  fs::path m_bin;
  fs::path m_log;
};

// Iterates the default main context until `done` or the timeout; true when `done`.
bool run_until(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// This process's children and their states ('Z' for a zombie), read from /proc.
struct Child {
  pid_t pid;
  char state;
};
std::vector<Child> children_of_this_process();

}  // namespace kelvo::commands::speech_test
