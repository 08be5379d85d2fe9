#pragma once
// Helpers for the speech tests: a private temporary directory, scoped environment changes,
// the shared recording stand-ins, and a wait that keeps the default main context turning (so
// child watches fire) and fails instead of hanging.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/stand_ins.hpp"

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

// The stand-ins and file helpers live in the shared test support now.
using webapp::testing::ProgramRun;
using webapp::testing::read_file;
using webapp::testing::StandIns;
using webapp::testing::system_program;
using webapp::testing::write_file;

// Iterates the default main context until `done` or the timeout; true when `done`.
bool run_until(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// This process's children and their states ('Z' for a zombie), read from /proc.
struct Child {
  pid_t pid;
  char state;
  std::string name;  // the kernel's short name: a script's file name
};
std::vector<Child> children_of_this_process();

}  // namespace kelvo::commands::speech_test
