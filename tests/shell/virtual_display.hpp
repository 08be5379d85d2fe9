#pragma once
// A private X server (Xvfb on a free display number) with its own session bus, and on
// request a window manager inside it: without one nothing is ever maximised. Each test
// process gets its own, so tests running side by side never see each other's windows.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/shell/shell_process.hpp"

namespace kelvo::shell_test {

class VirtualDisplay {
 public:
  // Throws std::runtime_error when a part does not start; see missing_program() first.
  // `dir` holds the logs and the bus socket.
  VirtualDisplay(const std::filesystem::path& dir, bool window_manager);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return m_name; }  // ":N"
  const std::string& bus_address() const { return m_bus_address; }

  // The programs this needs, or the first one missing.
  static std::string missing_program(bool window_manager);

 private:
  std::string m_name;
  std::string m_bus_address;
  std::unique_ptr<ShellProcess> m_xvfb;
  std::unique_ptr<ShellProcess> m_bus;
  std::unique_ptr<ShellProcess> m_window_manager;
};

}  // namespace kelvo::shell_test
