#pragma once
// Stand-in programs that record how they were run, for tests that must see the exact argument
// vector a child got (empty arguments, line breaks and all) and where its output went.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace webapp::testing {

namespace fs = std::filesystem;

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

}  // namespace webapp::testing
