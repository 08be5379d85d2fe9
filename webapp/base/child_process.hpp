#pragma once
// Starting child processes. Programs are run with their argument vector directly (no shell)
// through posix_spawn: unlike execvp and GLib's spawn functions it never retries a file the
// kernel refuses (ENOEXEC) through /bin/sh, and it reports the real errno.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "webapp/base/result.hpp"

namespace webapp {

// Where one of the child's standard streams goes.
enum class StandardStream {
  inherit,  // the parent's own
  null,     // /dev/null
};

struct SpawnOptions {
  // Look the program up through PATH (posix_spawnp) rather than running it by its path. Not
  // used when the program is an open descriptor.
  bool search_path = true;
  StandardStream input = StandardStream::inherit;
  StandardStream output = StandardStream::inherit;
  StandardStream error = StandardStream::inherit;
};

// Why a start failed: the errno, or NUL inside an argument (no process argument can carry one).
struct SpawnError {
  int errnum = 0;
  bool nul_in_argument = false;
};

// Starts `program` with `args` (argv[1..]); `program` is also argv[0].
Result<pid_t, SpawnError> spawn_process(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const SpawnOptions& options);

// Starts the program that the open descriptor `program` refers to (fork, then fexecve), so
// what runs is that very file, whatever its path names meanwhile. `program` must be open
// read-only: the kernel refuses to run a file that anyone holds open for writing (ETXTBSY).
// `argv0` is the child's argv[0], `args` argv[1..]. A file the kernel refuses fails with its
// errno; like spawn_process it is never retried through /bin/sh. The descriptor stays open in
// the child, where an interpreter (a "#!" script) reads the file through it. As posix_spawn
// does, signals are blocked across the fork, so no handler of ours runs in the child, and
// the child starts with the caller's signal mask.
Result<pid_t, SpawnError> spawn_from_descriptor(int program, const std::string& argv0,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options);

// Waits for that one child by its pid (never for any child). Returns its exit status, or -1
// when it ended by a signal or could not be waited for.
int wait_for_exit(pid_t pid) noexcept;

// Waits for that one child by its pid, as wait_for_exit does, but for at most `bound`.
// Answers its status when it ended in time (as wait_for_exit answers it), and nothing when it
// did not: the child is then left running and unreaped, and the caller must see it reaped by
// its pid once it ends (it is never signalled here).
std::optional<int> wait_for_exit_within(pid_t pid, std::chrono::milliseconds bound) noexcept;

}  // namespace webapp
