/*
 * Gives each test its own temporary folder and private display, starts shells inside them and
 * waits on their windows, output and exit. SetUp must finish first, because the environment given
 * to a shell takes its folders, display and bus address from what SetUp made. Started shells
 * belong to the caller, while the folder, display, probes and proxy belong to the fixture until
 * TearDown. The waiting helpers poll and record a test failure themselves when the limit passes,
 * so callers only need to stop on an empty or false result.
 */
#include "tests/shell/shell_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/test_display.hpp"

extern char** environ;

#ifndef KELVO_SHELL_EXE
#error "KELVO_SHELL_EXE and KELVO_SHELL_RUNNER must name the programs under test"
#endif

namespace kelvo::shell_test {

std::string expected_title() {
  const char32_t code_points[] = {0x062A, 0x0639, 0x0627, 0x062F, 0x0644, 0x0650,
                                  0x0020, 0x0631, 0x0642, 0x0648, 0x0645, 0x06CC};
  std::string utf8;
  for (char32_t c : code_points) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {  // all others here need two bytes
      // The top five bits go in the lead byte and the low six in the next: 0x062A gives 0xC0|0x18
      // = 0xD8, then 0x80|0x2A = 0xAA. This form ends at 0x7FF, so a larger code point would need
      // another branch.
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

size_t count_lines(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

void ShellTest::SetUp() {
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real folder
  // name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-shell-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_dir = pattern;
  for (const char* sub : {"home", "data", "cache", "config", "runtime"}) {
    std::filesystem::create_directories(m_dir / sub);
  }
  // Replacing the mode gives exactly 0700, whatever the umask left.
  std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  m_kind = kelvo::testing::wayland_run() ? DisplayKind::Wayland : DisplayKind::X11;
  if (const auto missing = VirtualDisplay::missing_program(m_kind, window_manager());
      !missing.empty()) {
    // This returns from SetUp with no display or probe set; the test body is then skipped, but
    // TearDown still runs and copes with the null pointers.
    GTEST_FAIL() << missing << " is not installed";
  }
  m_display = std::make_unique<VirtualDisplay>(m_dir, m_kind, window_manager());
  if (on_wayland()) {
    m_wayland = std::make_unique<WaylandProbe>(m_display->name(), m_dir / "wayland-probe");
    m_probe = m_wayland.get();
  } else {
    m_x11 = std::make_unique<X11Probe>(m_display->name());
    m_probe = m_x11.get();
  }
}

void ShellTest::TearDown() {
  // m_probe only borrows from one of the two owners below, so it is cleared before they go. The
  // probes in turn go before the display they were built on.
  m_probe = nullptr;
  m_x11.reset();
  m_wayland.reset();
  m_display.reset();
  m_proxy.reset();
  std::error_code ignored;
  // A failed test leaves its folder for a look at the logs.
  if (!HasFailure()) std::filesystem::remove_all(m_dir, ignored);
}

Environment ShellTest::shell_environment() const {
  Environment env{
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"HOME", (m_dir / "home").string()},
      {"XDG_DATA_HOME", data_home().string()},
      {"XDG_CACHE_HOME", (m_dir / "cache").string()},
      {"XDG_CONFIG_HOME", (m_dir / "config").string()},
      {"XDG_RUNTIME_DIR", (m_dir / "runtime").string()},
      {"LANG", "C.UTF-8"},
      // The accessibility bus is not what these tests look at, and it starts daemons.
      {"NO_AT_BRIDGE", "1"},
  };
  if (m_display) {
    if (on_wayland()) {
      // The probe's socket, through which the compositor is reached.
      env["WAYLAND_DISPLAY"] = m_wayland->socket().string();
      env["GDK_BACKEND"] = "wayland";
    } else {
      env["DISPLAY"] = m_display->name();
    }
    env["DBUS_SESSION_BUS_ADDRESS"] = m_display->bus_address();
  }
  // Sanitizer settings and WebKit's own switches come from the test's environment (ctest).
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* prefix : {"ASAN_", "LSAN_", "UBSAN_", "WEBKIT_"}) {
      // rfind with position 0 is a starts-with test. The split is at the first '=', so
      // "ASAN_OPTIONS=a=1" gives the value "a=1".
      if (entry.rfind(prefix, 0) == 0 && entry.find('=') != std::string::npos) {
        env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
      }
    }
  }
  return env;
}

HttpRecorder& ShellTest::proxy() {
  // Made on first use and then kept, so the origin given to a shell and the recorder a test
  // inspects belong to the same proxy.
  if (!m_proxy) {
    const auto bad_gateway = [](const HttpRequest&) {
      return HttpResponse{502, "text/plain", {}, ""};
    };
    m_proxy = std::make_unique<HttpRecorder>(bad_gateway);
  }
  return *m_proxy;
}

Environment ShellTest::real_shell_environment() {
  auto env = shell_environment();
  env["http_proxy"] = proxy().origin();
  env["https_proxy"] = proxy().origin();
  return env;
}

std::unique_ptr<ShellProcess> ShellTest::start(const std::string& program,
                                               std::vector<std::string> args, Environment env) {
  // The counter rises before use, so the first shell writes shell1.out and shell1.err, and later
  // ones in the same test never overwrite them.
  const auto output = m_dir / ("shell" + std::to_string(++m_started));
  return std::make_unique<ShellProcess>(
      LaunchOptions{program, std::move(args), std::move(env), output});
}

std::unique_ptr<ShellProcess> ShellTest::start_real(std::vector<std::string> args) {
  return start(KELVO_SHELL_EXE, std::move(args), real_shell_environment());
}

std::unique_ptr<ShellProcess> ShellTest::start_runner(const std::string& url, Environment env) {
  return start(KELVO_SHELL_RUNNER, {url, "--report-loads"}, std::move(env));
}

std::optional<WindowId> ShellTest::wait_for_window(ShellProcess& shell) {
  std::vector<WindowId> windows;
  const bool shown = wait_until(
      [&] {
        windows = probe().windows_of(shell.pid());
        // An exited shell also ends the wait, so an early crash is reported at once instead of
        // after kWindowLimit; the empty list below tells the two cases apart.
        return !windows.empty() || !shell.running();
      },
      kWindowLimit, 50ms);
  if (!shown || windows.empty()) {
    ADD_FAILURE() << "no window appeared for " << shell.describe();
    return std::nullopt;
  }
  if (windows.size() != 1) {
    ADD_FAILURE() << windows.size() << " mapped windows for one shell";
    return std::nullopt;
  }
  return windows.front();
}

bool ShellTest::wait_for_line(ShellProcess& shell, const std::string& line, size_t count,
                              std::chrono::milliseconds timeout) {
  // Counts over the whole output since the start, so waiting for a second identical line needs a
  // count of 2, not another call with 1.
  const bool seen =
      wait_until([&] { return count_lines(shell.out_lines(), line) >= count; }, timeout);
  if (!seen) {
    ADD_FAILURE() << "expected \"" << line << "\" " << count << " time(s) from "
                  << shell.describe();
  }
  return seen;
}

void ShellTest::close_and_expect_success(ShellProcess& shell, WindowId window) {
  probe().close(window);
  const auto status = shell.wait_exit(kExitLimit);
  // On a timeout this returns from the helper before the empty status is dereferenced; the calling
  // test itself goes on.
  ASSERT_TRUE(status) << "still running after its window was closed: " << shell.describe();
  EXPECT_EQ(*status, 0) << shell.describe();
}

std::optional<int> ShellTest::wait_exit(ShellProcess& shell) {
  auto status = shell.wait_exit(kExitLimit);
  if (!status) ADD_FAILURE() << "did not end by itself: " << shell.describe();
  return status;
}

}  // namespace kelvo::shell_test
