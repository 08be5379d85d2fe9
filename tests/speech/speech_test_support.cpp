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
namespace {

// Single quotes for the shell: the only character that needs care inside them is ' itself.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : "/tmp");
  pattern += "/kelvo-speech-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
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

void write_file(const fs::path& path, const std::string& content, bool executable) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<fs::path> system_program(const std::string& name) {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

StandIns::StandIns(fs::path dir) : m_bin(dir / "bin"), m_log(dir / "runs.log") {
  fs::create_directories(m_bin);
}

void StandIns::install(const std::string& name, const std::string& tail) const {
  const auto readlink = system_program("readlink");
  if (!readlink) throw std::runtime_error("no readlink on this system");
  // $$ inside $(...) is still this shell, so these are the streams it was started with.
  std::string script = "#!/bin/sh\n";
  script += "out=$(" + shell_quote(readlink->string()) + " /proc/$$/fd/1)\n";
  script += "err=$(" + shell_quote(readlink->string()) + " /proc/$$/fd/2)\n";
  script += "{ printf '%s\\000' " + shell_quote(name) + " \"$out\" \"$err\" \"$#\"\n";
  script += "  for a in \"$@\"; do printf '%s\\000' \"$a\"; done\n";
  script += "  printf 'end\\000'; } >> " + shell_quote(m_log.string()) + "\n";
  script += tail;
  script += "\n";
  write_file(m_bin / name, script, true);
}

void StandIns::install_real_which() const {
  const auto which = system_program("which");
  if (!which) throw std::runtime_error("no which on this system");
  install("which", "exec " + shell_quote(which->string()) + " \"$@\"");
}

void StandIns::remove(const std::string& name) const { fs::remove(m_bin / name); }

std::vector<ProgramRun> StandIns::runs() const {
  const std::string text = read_file(m_log);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
    fields.push_back(text.substr(start, nul - start));
  }
  std::vector<ProgramRun> runs;
  std::size_t i = 0;
  while (i + 4 <= fields.size()) {
    ProgramRun run{fields[i], fields[i + 1], fields[i + 2], {}};
    const std::size_t argc = std::stoul(fields[i + 3]);
    if (i + 4 + argc + 1 > fields.size()) break;
    run.args.assign(fields.begin() + static_cast<std::ptrdiff_t>(i + 4),
                    fields.begin() + static_cast<std::ptrdiff_t>(i + 4 + argc));
    if (fields[i + 4 + argc] != "end") throw std::runtime_error("garbled run log");
    runs.push_back(std::move(run));
    i += 4 + argc + 1;
  }
  return runs;
}

std::vector<ProgramRun> StandIns::runs_of(const std::string& program) const {
  std::vector<ProgramRun> matching;
  for (auto& run : runs()) {
    if (run.program == program) matching.push_back(std::move(run));
  }
  return matching;
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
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
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = '?';
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == self) children.push_back({static_cast<pid_t>(std::stol(name)), state});
  }
  return children;
}

}  // namespace kelvo::commands::speech_test
