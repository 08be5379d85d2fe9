/*
 * Gives a speech test its surroundings: each class changes the disk, the environment or the
 * standard streams in its constructor and undoes that in its destructor, so nested changes to one
 * variable or stream must end in reverse order. The free functions watch what happens meanwhile,
 * one by turning the default main context, the other by reading /proc.
 */
#include "tests/speech/speech_test_support.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kelvo::commands::speech_test {
TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : "/tmp");
  pattern += "/kelvo-speech-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
  // Copied before the change, since setenv may invalidate what getenv returned. A variable set to
  // empty text is kept apart from one not set at all.
  if (const char* old = std::getenv(m_name.c_str())) m_old = old;
  if (value) {
    setenv(m_name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_old) {
    setenv(m_name.c_str(), m_old->c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

RedirectStdStreams::RedirectStdStreams(const fs::path& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  m_saved_out = dup(STDOUT_FILENO);
  m_saved_err = dup(STDERR_FILENO);
  // dup2 leaves close-on-exec off on its target, so children inherit the file as stdout despite
  // O_CLOEXEC above.
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

RedirectStdStreams::~RedirectStdStreams() {
  dup2(m_saved_out, STDOUT_FILENO);
  dup2(m_saved_err, STDERR_FILENO);
  close(m_saved_out);
  close(m_saved_err);
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tested before the clock, so a condition already met gives true even with a zero timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<Child> children_of_this_process() {
  std::vector<Child> children;
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto open = stat.find('(');
    // Searching from the end finds the outer bracket: "42 (a (b)) Z 7" gives the name "a (b)",
    // state Z and parent 7.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = '?';
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == self) {
      children.push_back(
          {static_cast<pid_t>(std::stol(name)), state, stat.substr(open + 1, close - open - 1)});
    }
  }
  return children;
}

}  // namespace kelvo::commands::speech_test
