// The web process, which runs the pages' code, is confined: its own namespaces, a seccomp
// filter, no new privileges, and a file system without the user's files. Where that cannot
// be had, start-up fails and says why; it never goes on unconfined unless the user asked.

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include "tests/shell/shell_fixture.hpp"
#include "tests/support/row_name.hpp"

#ifndef KELVO_TEST_NO_NAMESPACES
#error "KELVO_TEST_NO_NAMESPACES must name the helper that refuses namespaces"
#endif

namespace kelvo::shell_test {
namespace {

namespace fs = std::filesystem;
using webapp::testing::row_name;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `field` in /proc/<pid>/status ("Seccomp", "NoNewPrivs"), or "(none)".
std::string status_field(pid_t pid, const std::string& field) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    const auto value = line.find_first_not_of(" \t", field.size() + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "(none)";
}

// The namespace `kind` ("mnt", "pid", ...) that `pid` is in, as "mnt:[4026531841]".
std::string namespace_of(pid_t pid, const std::string& kind) {
  std::error_code error;
  const auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error);
  return error ? "(unreadable: " + error.message() + ")" : target.string();
}

// `path` as the process `pid` sees its file system.
fs::path seen_by(pid_t pid, const fs::path& path) {
  return fs::path("/proc/" + std::to_string(pid) + "/root") / path.relative_path();
}

std::string random_token() {
  std::random_device random;
  std::ostringstream token;
  token << "planted-" << std::hex << random() << random();
  return token.str();
}

class SandboxTest : public ShellTest {
 protected:
  // The live web process under `shell`, once there is one; -1 (and a failed test) after
  // kLoadLimit.
  pid_t web_process(ShellProcess& shell) {
    std::vector<pid_t> found;
    wait_until(
        [&] {
          found = descendants_running(shell.pid(), "WebKitWebProcess");
          return !found.empty();
        },
        kLoadLimit);
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " web processes under " << shell.describe();
      return -1;
    }
    return found.front();
  }

  // A secret in the home folder, where a key would be.
  fs::path plant_secret(const std::string& token) {
    const auto secret = dir() / "home/.ssh/id_test";
    fs::create_directories(secret.parent_path());
    std::ofstream(secret) << token << "\n";
    return secret;
  }

  // Everything a confined web process shows from outside.
  void expect_confined(ShellProcess& shell, pid_t web) {
    EXPECT_EQ(status_field(web, "Seccomp"), "2") << "no seccomp filter";
    EXPECT_EQ(status_field(web, "NoNewPrivs"), "1");
    // The user namespace is new only for users other than root; the IPC namespace only on
    // Wayland (X11 shares memory with the X server).
    std::vector<std::string> kinds{"mnt", "pid", "net", "uts"};
    if (on_wayland()) kinds.push_back("ipc");
    for (const auto& kind : kinds) {
      EXPECT_NE(namespace_of(web, kind), namespace_of(shell.pid(), kind))
          << "the web process shares the shell's " << kind << " namespace";
    }
  }

  // The runner, started with `env`, shows its built-in page with the web process confined,
  // and ends cleanly when its window closes.
  void expect_built_in_page_confined(Environment env) {
    auto runner = start_runner("", std::move(env));
    ASSERT_TRUE(wait_for_line(*runner, std::string("loaded ") + kBuiltInPage));
    auto window = wait_for_window(*runner);
    ASSERT_TRUE(window);
    const pid_t web = web_process(*runner);
    ASSERT_GT(web, 0);
    expect_confined(*runner, web);
    close_and_expect_success(*runner, *window);
  }
};

// --- A confined web process ----------------------------------------------------------------

struct ProgramCase {
  std::string name;
  bool real;  // the real shell (with its remote panel), or the runner on the built-in page
  friend void PrintTo(const ProgramCase& row, std::ostream* out) { *out << row.name; }
};

class ConfinedWebProcessTest : public SandboxTest,
                               public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ConfinedWebProcessTest, HasItsOwnNamespacesAFilterAndNoneOfTheUsersFiles) {
  const auto secret = plant_secret(random_token());
  // The website data (cookies, storage) is the network process's, never the page's.
  const auto website_data = data_home() / kIdentifier / "planted";
  fs::create_directories(website_data.parent_path());
  std::ofstream(website_data) << "x";
  auto shell = GetParam().real ? start_real() : start_runner("");
  auto window = wait_for_window(*shell);
  ASSERT_TRUE(window);
  const pid_t web = web_process(*shell);
  ASSERT_GT(web, 0);
  expect_confined(*shell, web);
  // Its root is readable from here: the system's libraries are in it, the user's files not.
  EXPECT_TRUE(fs::exists(seen_by(web, "/usr/lib"))) << "cannot look into the web process";
  EXPECT_FALSE(fs::exists(seen_by(web, secret))) << secret << " is visible to the web process";
  EXPECT_FALSE(fs::exists(seen_by(web, dir() / "home"))) << "the home folder is visible";
  EXPECT_FALSE(fs::exists(seen_by(web, website_data))) << website_data << " is visible";
  close_and_expect_success(*shell, *window);
}

INSTANTIATE_TEST_SUITE_P(Programs, ConfinedWebProcessTest,
                         ::testing::Values(ProgramCase{"Shell", true},
                                           ProgramCase{"Runner", false}),
                         row_name<ProgramCase>);

// --- What a page can reach ----------------------------------------------------------------

// Every way a page's script has to read a file, tried on the planted one; the outcome of each
// (the text read, or why nothing was) comes back as the script's answer.
constexpr const char* kReadAttempts = R"js(
const path = arguments_path;
const outcome = {};
const settle = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r('no answer'), 3000))]);
const attempt = async (name, read) => {
  try { outcome[name] = String(await settle(read())); } catch (e) { outcome[name] = 'refused: ' + e; }
};
await attempt('fetch', () => fetch('file://' + path).then((r) => r.text()));
await attempt('xhr', () => new Promise((resolve, reject) => {
  const x = new XMLHttpRequest();
  x.open('GET', 'file://' + path);
  x.onload = () => resolve(x.responseText);
  x.onerror = () => reject('error');
  x.send();
}));
await attempt('iframe', () => new Promise((resolve, reject) => {
  const f = document.createElement('iframe');
  f.onload = () => { try { resolve(f.contentDocument.body.textContent); } catch (e) { reject(e); } };
  f.src = 'file://' + path;
  document.body.appendChild(f);
}));
await attempt('object', () => new Promise((resolve, reject) => {
  const o = document.createElement('object');
  o.onload = () => { try { resolve(o.contentDocument.body.textContent); } catch (e) { reject(e); } };
  o.onerror = () => reject('error');
  o.data = 'file://' + path;
  document.body.appendChild(o);
}));
await attempt('app scheme', () => fetch('kelvo://localhost/../../../../../..' + path).then((r) => r.text()));
await attempt('app scheme escaped', () =>
  fetch('kelvo://localhost/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e' + path).then((r) => r.text()));
return outcome;
)js";

TEST_F(SandboxTest, PageReadsNoPlantedFileThroughAnyPath) {
  const std::string token = random_token();
  const auto secret = plant_secret(token);
  HttpRecorder server([](const HttpRequest&) {
    return HttpResponse{200, "text/html", {}, "<!doctype html><body><p>probe</p>"};
  });
  std::string script = kReadAttempts;
  script.replace(script.find("arguments_path"), 14, "'" + secret.string() + "'");
  const auto script_file = dir() / "read-attempts.js";
  std::ofstream(script_file) << script;
  auto runner =
      start(KELVO_SHELL_RUNNER,
            {server.origin() + "/probe", "--report-loads", "--run-js", script_file.string()},
            shell_environment());
  auto window = wait_for_window(*runner);
  ASSERT_TRUE(window);
  std::string answer;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& line : runner->out_lines()) {
          if (line.rfind("script ", 0) == 0) answer = line;
        }
        return !answer.empty();
      },
      kLoadLimit))
      << runner->describe();
  EXPECT_EQ(answer.rfind("script ok {", 0), 0u) << answer;
  for (const char* name : {"fetch", "xhr", "iframe", "object", "app scheme"}) {
    EXPECT_NE(answer.find(std::string("\"") + name + "\""), std::string::npos)
        << name << " was not tried: " << answer;
  }
  EXPECT_EQ(answer.find(token), std::string::npos) << "the page read the file: " << answer;
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.target.find(token), std::string::npos) << request.target;
  }
  close_and_expect_success(*runner, *window);
}

// --- The display, named in each form a desktop may use -----------------------------------

struct DisplayNameCase {
  std::string name;
  // On X11: DISPLAY from the test display's number. On Wayland: where the socket is named
  // from (absolute elsewhere, absolute inside the runtime folder, relative to it).
  std::string x11_form;  // "{n}" is the display number
  enum class Wayland { AbsoluteElsewhere, AbsoluteInRuntimeFolder, Relative } wayland;
  friend void PrintTo(const DisplayNameCase& row, std::ostream* out) { *out << row.name; }
};

class DisplayNameTest : public SandboxTest,
                        public ::testing::WithParamInterface<DisplayNameCase> {};

TEST_P(DisplayNameTest, ConfinesAndShowsThePage) {
  const auto& row = GetParam();
  auto env = shell_environment();
  if (on_wayland()) {
    const fs::path socket = env["WAYLAND_DISPLAY"];
    switch (row.wayland) {
      case DisplayNameCase::Wayland::AbsoluteElsewhere:
        break;
      case DisplayNameCase::Wayland::AbsoluteInRuntimeFolder:
        env["XDG_RUNTIME_DIR"] = socket.parent_path().string();
        break;
      case DisplayNameCase::Wayland::Relative:
        env["XDG_RUNTIME_DIR"] = socket.parent_path().string();
        env["WAYLAND_DISPLAY"] = socket.filename().string();
        break;
    }
  } else {
    std::string name = row.x11_form;
    name.replace(name.find("{n}"), 3, env["DISPLAY"].substr(1));
    env["DISPLAY"] = name;
  }
  expect_built_in_page_confined(std::move(env));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DisplayNameTest,
    ::testing::Values(DisplayNameCase{"NumberOrAbsoluteSocket", ":{n}",
                                      DisplayNameCase::Wayland::AbsoluteElsewhere},
                      DisplayNameCase{"ScreenOrAbsoluteSocketInRuntimeFolder", ":{n}.0",
                                      DisplayNameCase::Wayland::AbsoluteInRuntimeFolder},
                      DisplayNameCase{"UnixPrefixOrRelativeSocket", "unix:{n}",
                                      DisplayNameCase::Wayland::Relative}),
    row_name<DisplayNameCase>);

// --- Base folders that are not folders -----------------------------------------------------

struct BaseFolderCase {
  std::string name;
  std::string variable;
  friend void PrintTo(const BaseFolderCase& row, std::ostream* out) { *out << row.name; }
};

class BaseFolderTest : public SandboxTest, public ::testing::WithParamInterface<BaseFolderCase> {};

// A regular file where a base folder should be: WebKit looks for fonts, themes and sound
// settings below it.
TEST_P(BaseFolderTest, ThatIsAFileStillShowsThePageConfined) {
  const auto file = dir() / "not-a-folder";
  std::ofstream(file) << "x";
  auto env = shell_environment();
  env[GetParam().variable] = file.string();
  expect_built_in_page_confined(std::move(env));
}

INSTANTIATE_TEST_SUITE_P(Variables, BaseFolderTest,
                         ::testing::Values(BaseFolderCase{"DataHome", "XDG_DATA_HOME"},
                                           BaseFolderCase{"CacheHome", "XDG_CACHE_HOME"},
                                           BaseFolderCase{"ConfigHome", "XDG_CONFIG_HOME"},
                                           BaseFolderCase{"Home", "HOME"}),
                         row_name<BaseFolderCase>);

// --- No namespaces to be had ----------------------------------------------------------------

class NoNamespacesTest : public SandboxTest, public ::testing::WithParamInterface<ProgramCase> {
 protected:
  std::unique_ptr<ShellProcess> start_without_namespaces(Environment env) {
    std::vector<std::string> args{GetParam().real ? KELVO_SHELL_EXE : KELVO_SHELL_RUNNER};
    if (!GetParam().real) args.insert(args.end(), {"", "--report-loads"});
    return start(KELVO_TEST_NO_NAMESPACES, args, std::move(env));
  }
};

TEST_P(NoNamespacesTest, EndsStartUpNamingTheCauseAndTheWayOut) {
  probe().watch_maps();
  auto shell =
      start_without_namespaces(GetParam().real ? real_shell_environment() : shell_environment());
  const auto status = wait_exit(*shell);
  ASSERT_TRUE(status);
  EXPECT_GT(*status, 0) << "a failure status, not a crash: " << shell->describe();
  // One report line (GTK may add warnings of its own, as on a compositor without a seat).
  std::vector<std::string> reports;
  std::istringstream err(shell->err());
  for (std::string line; std::getline(err, line);) {
    if (line.rfind("error while running kelvo desktop shell: ", 0) == 0) reports.push_back(line);
  }
  ASSERT_EQ(reports.size(), 1u) << shell->describe();
  const std::string& report = reports.front();
  EXPECT_EQ(report.rfind("error while running kelvo desktop shell: cannot start the sandbox that "
                         "web pages run in: bwrap: ",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("user namespaces"), std::string::npos) << report;
  EXPECT_NE(report.find("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"), std::string::npos) << report;
  EXPECT_EQ(shell->out(), "") << "a page was loaded";
  EXPECT_TRUE(probe().maps_seen().empty()) << "a window was shown";
  EXPECT_TRUE(proxy().requests().empty()) << "it went on to load the page";
}

// WebKit's own switch is the user's choice, at the user's risk: then the page runs unconfined.
TEST_P(NoNamespacesTest, RunsUnconfinedOnlyWhenTheUserTurnsTheSandboxOff) {
  auto env = GetParam().real ? real_shell_environment() : shell_environment();
  env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  auto shell = start_without_namespaces(env);
  auto window = wait_for_window(*shell);
  ASSERT_TRUE(window);
  const pid_t web = web_process(*shell);
  ASSERT_GT(web, 0);
  EXPECT_EQ(namespace_of(web, "mnt"), namespace_of(shell->pid(), "mnt"));
  close_and_expect_success(*shell, *window);
}

INSTANTIATE_TEST_SUITE_P(Programs, NoNamespacesTest,
                         ::testing::Values(ProgramCase{"Shell", true},
                                           ProgramCase{"Runner", false}),
                         row_name<ProgramCase>);

}  // namespace
}  // namespace kelvo::shell_test
