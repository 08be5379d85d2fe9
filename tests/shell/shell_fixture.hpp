#pragma once
// The fixture of the process tests: a private display (and window manager when asked), a
// temporary folder for the shells' homes and data, and the shells started as real children.
// The display is X11, or Wayland in the test script's Wayland run (KELVO_TEST_DISPLAY, see
// tests/support/test_display.hpp); the tests look at windows through WindowProbe either way.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/shell/http_recorder.hpp"
#include "tests/shell/shell_process.hpp"
#include "tests/shell/virtual_display.hpp"
#include "tests/shell/wayland_probe.hpp"
#include "tests/shell/x11_probe.hpp"

namespace kelvo::shell_test {

// Limits of every wait. Generous, since ctest runs many shells side by side; a test that
// passes never waits them out.
constexpr auto kWindowLimit = 30s;
constexpr auto kLoadLimit = 30s;
constexpr auto kExitLimit = 15s;

// The window title, built from its code points so the test does not share the product's
// bytes: U+062A U+0639 U+0627 U+062F U+0644 U+0650 U+0020 U+0631 U+0642 U+0648 U+0645 U+06CC.
std::string expected_title();

inline constexpr const char* kIdentifier = "io.kelvo.desktop.wellbeing";
inline constexpr const char* kBuiltInPage = "kelvo://localhost/index.html";

class ShellTest : public ::testing::Test {
 protected:
  // A temporary folder and the private display; fails the test when a program it needs is
  // not installed.
  void SetUp() override;
  void TearDown() override;
  // Whether the display runs a window manager.
  virtual bool window_manager() const { return false; }

  // What a desktop session gives the shell: the test display and bus, and a home, data,
  // cache and runtime folder of this test's own. Nothing else of the test's environment.
  Environment shell_environment() const;
  // The same for the real shell, with http(s)_proxy aimed at proxy(): the shell cannot reach
  // the network here, and the proxy shows which host it asks for.
  Environment real_shell_environment();

  std::unique_ptr<ShellProcess> start(const std::string& program, std::vector<std::string> args,
                                      Environment env);
  std::unique_ptr<ShellProcess> start_real(std::vector<std::string> args = {});
  // The runner with the panel URL `url`, reporting each finished load on stdout.
  std::unique_ptr<ShellProcess> start_runner(const std::string& url, Environment env);
  std::unique_ptr<ShellProcess> start_runner(const std::string& url) {
    return start_runner(url, shell_environment());
  }

  // The shell's one top-level window, once mapped; fails the test after kWindowLimit.
  std::optional<WindowId> wait_for_window(ShellProcess& shell);
  // Waits until the runner has printed `line` `count` times in all.
  bool wait_for_line(ShellProcess& shell, const std::string& line, size_t count = 1,
                     std::chrono::milliseconds timeout = kLoadLimit);
  // Closes the window as a user would and expects the process to end with status 0.
  void close_and_expect_success(ShellProcess& shell, WindowId window);
  // A shell that ends by itself: its status, or a failed test after kExitLimit.
  std::optional<int> wait_exit(ShellProcess& shell);

  WindowProbe& probe() { return *m_probe; }
  // The X server's own view, for what only X11 has; null in the Wayland run.
  X11Probe* x11() { return m_x11.get(); }
  bool on_wayland() const { return m_kind == DisplayKind::Wayland; }
  HttpRecorder& proxy();
  const std::filesystem::path& dir() const { return m_dir; }
  std::filesystem::path data_home() const { return m_dir / "data"; }

 private:
  std::filesystem::path m_dir;
  DisplayKind m_kind = DisplayKind::X11;
  std::unique_ptr<VirtualDisplay> m_display;
  std::unique_ptr<X11Probe> m_x11;
  std::unique_ptr<WaylandProbe> m_wayland;
  WindowProbe* m_probe = nullptr;
  std::unique_ptr<HttpRecorder> m_proxy;
  int m_started = 0;
};

// The same under a window manager, where maximisation and size limits are real (weston's
// desktop shell is always one).
class ManagedShellTest : public ShellTest {
 protected:
  bool window_manager() const override { return true; }
};

size_t count_lines(const std::vector<std::string>& lines, const std::string& line);

}  // namespace kelvo::shell_test
