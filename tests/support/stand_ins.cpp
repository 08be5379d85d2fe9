/*
 * Puts generated shell scripts in place of real programs and reads back how they were run.
 * install() writes a script that adds one record to a shared log, and runs() splits that log into
 * ProgramRun values, so the field order the script prints and the order runs() expects must change
 * together. The helpers a script calls are written in by absolute path, so a test may give the
 * child whatever PATH it likes.
 */
#include "tests/support/stand_ins.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace webapp::testing {
namespace {

// Single quotes for the shell: the only character that needs care inside them is ' itself.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

void write_file(const fs::path& path, const std::string& content, bool executable) {
  {
    // The block closes the file before its mode changes, so a script is complete when it can first
    // be run; Linux refuses to execute a file still open for writing.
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
  const auto cat = system_program("cat");
  const auto rm = system_program("rm");
  if (!readlink || !cat || !rm) throw std::runtime_error("no readlink, cat or rm on this system");
  const std::string log = shell_quote(m_log.string());
  // $$ inside $(...) is still this shell, so these are the streams it was started with.
  std::string script = "#!/bin/sh\n";
  script += "out=$(" + shell_quote(readlink->string()) + " /proc/$$/fd/1)\n";
  script += "err=$(" + shell_quote(readlink->string()) + " /proc/$$/fd/2)\n";
  script += "{ printf '%s\\000' " + shell_quote(name) + " \"$out\" \"$err\" \"$#\"\n";
  script += "  for a in \"$@\"; do printf '%s\\000' \"$a\"; done\n";
  script += "  printf 'end\\000'; } > " + log + ".$$\n";
  // One write per record: a speaker that is not waited for may run beside the next stand-in,
  // and field-by-field appends of the two would interleave.
  script += shell_quote(cat->string()) + " " + log + ".$$ >> " + log + "\n";
  script += shell_quote(rm->string()) + " -f " + log + ".$$\n";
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
  // Bytes after the last NUL are a field still being written and are dropped.
  for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
    fields.push_back(text.substr(start, nul - start));
  }
  std::vector<ProgramRun> runs;
  std::size_t i = 0;
  while (i + 4 <= fields.size()) {
    ProgramRun run{fields[i], fields[i + 1], fields[i + 2], {}};
    const std::size_t argc = std::stoul(fields[i + 3]);
    // Two arguments need seven fields, with end at i + 6; fewer means the record is not complete
    // yet.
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

}  // namespace webapp::testing
