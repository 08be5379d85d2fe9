#include "webapp/base/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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

}  // namespace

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

}  // namespace webapp
