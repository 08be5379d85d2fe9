#pragma once
// A private display with its own session bus: an X server (Xvfb on a free display number),
// on request with a window manager inside it (without one nothing is ever maximised), or a
// headless Wayland compositor (weston, whose desktop shell manages windows itself). Each test
// process gets its own, so tests running side by side never see each other's windows.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/shell/shell_process.hpp"

namespace kelvo::shell_test {

enum class DisplayKind { X11, Wayland };

class VirtualDisplay {
 public:
  // Throws std::runtime_error when a part does not start; see missing_program() first.
  // `dir` holds the logs, the bus socket and the compositor's runtime folder.
  VirtualDisplay(const std::filesystem::path& dir, DisplayKind kind, bool window_manager);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N" on X11; the compositor socket's absolute path on Wayland.
  const std::string& name() const { return m_name; }
  const std::string& bus_address() const { return m_bus_address; }

  // The programs this needs, or the first one missing.
  static std::string missing_program(DisplayKind kind, bool window_manager);

 private:
  std::string m_name;
  std::string m_bus_address;
  std::unique_ptr<ShellProcess> m_server;  // Xvfb or weston
  std::unique_ptr<ShellProcess> m_bus;
  std::unique_ptr<ShellProcess> m_window_manager;
};

}  // namespace kelvo::shell_test
