#pragma once
// Running a helper program (minisign and the like) to its end, with standard input closed
// off so that nothing waits for a password, and its output thrown away.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "webapp/base/child_process.hpp"

extern char** environ;

namespace webapp::testing {

// Whether the program's standard error is kept (inherited) or thrown away like its output.
enum class ErrorOutput { discard, keep };

// Runs `words` (looked up through PATH) and answers its exit status: -1 when it could not run
// or died of a signal.
inline int run_quietly(std::vector<std::string> words, ErrorOutput errors = ErrorOutput::discard) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errors == ErrorOutput::discard) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  return wait_for_exit(pid);
}

}  // namespace webapp::testing
