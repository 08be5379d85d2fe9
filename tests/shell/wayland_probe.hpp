#pragma once
// Looks at a program's windows on Wayland, where no client can see another's windows: the
// probe sits between the programs and the compositor. It offers a socket of its own (give
// programs its path as WAYLAND_DISPLAY), connects each program that comes to the compositor,
// and passes every message and file descriptor through unchanged, reading the few that say
// what the desktop sees: a top-level's title, application id, window geometry, minimum size,
// its configured states and when it is first shown. To act as the desktop does it adds
// messages of its own at message boundaries: a close event, a configure with a new size, or
// the program's own request to leave or take the maximised state.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/shell/window_probe.hpp"

namespace kelvo::shell_test {

class WaylandProbe : public WindowProbe {
 public:
  // Listens on `socket` and connects each program to the compositor at `compositor` (both
  // absolute paths). Throws std::runtime_error when the socket cannot be made.
  WaylandProbe(const std::filesystem::path& compositor, const std::filesystem::path& socket);
  ~WaylandProbe() override;
  WaylandProbe(const WaylandProbe&) = delete;
  WaylandProbe& operator=(const WaylandProbe&) = delete;

  const std::filesystem::path& socket() const;

  std::vector<WindowId> windows_of(pid_t pid) override;
  std::vector<WindowId> windows_named(const std::string& title) override;
  std::optional<std::string> title(WindowId window) override;
  std::optional<std::string> app_id(WindowId window) override;
  std::optional<Size> size(WindowId window) override;
  std::optional<Size> min_size(WindowId window) override;
  bool maximized(WindowId window) override;
  void close(WindowId window) override;
  void request_maximized(WindowId window, bool maximized) override;
  void request_size(WindowId window, Size size) override;
  void watch_maps() override;
  std::vector<Size> maps_seen() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kelvo::shell_test
