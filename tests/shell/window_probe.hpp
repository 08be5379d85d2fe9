#pragma once
// Looks at a program's windows from outside, as the desktop does, on either display: X11
// (through the X server, x11_probe.hpp) or Wayland (between the program and the compositor,
// wayland_probe.hpp). The tests about the window's behaviour go through this; what only X11
// has (window properties such as WM_CLASS or _NET_WM_ICON) stays in X11Probe.

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo::shell_test {

// A top-level window on the display, as the probe names it.
using WindowId = unsigned long;

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
std::ostream& operator<<(std::ostream& out, const Size& size);
// "1280x800", or "no window" when the window is gone.
std::string size_text(const std::optional<Size>& size);

class WindowProbe {
 public:
  virtual ~WindowProbe() = default;

  // The mapped top-level windows of the process `pid`.
  virtual std::vector<WindowId> windows_of(pid_t pid) = 0;
  // Mapped top-level windows with the title `title`.
  virtual std::vector<WindowId> windows_named(const std::string& title) = 0;

  virtual std::optional<std::string> title(WindowId window) = 0;
  // What the desktop finds the program's desktop entry and icon by: the instance part of
  // WM_CLASS on X11, the application id on Wayland.
  virtual std::optional<std::string> app_id(WindowId window) = 0;
  // The window's size as the desktop places it: the client area on X11; on Wayland the
  // window geometry, which holds the title bar the toolkit draws itself.
  virtual std::optional<Size> size(WindowId window) = 0;
  // The smallest size the window accepts, in the same terms as size().
  virtual std::optional<Size> min_size(WindowId window) = 0;
  virtual bool maximized(WindowId window) = 0;

  // Asks the window to close, as a window manager's close button does.
  virtual void close(WindowId window) = 0;
  // Asks for the maximised state to be set or left.
  virtual void request_maximized(WindowId window, bool maximized) = 0;
  // Asks for a new size, as a user's drag does.
  virtual void request_size(WindowId window, Size size) = 0;

  // Records the top-level windows mapped from now on, each with the size it was first shown
  // at (so no later resize can hide it).
  virtual void watch_maps() = 0;
  virtual std::vector<Size> maps_seen() = 0;
};

}  // namespace kelvo::shell_test
