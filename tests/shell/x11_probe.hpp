#pragma once
// Looks at a program's windows from outside, as a window manager or panel would: through the
// X server and the properties the toolkit publishes. Xlib stays inside the .cpp (its macros,
// None and Status among them, collide with everything).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/shell/window_probe.hpp"

namespace kelvo::shell_test {

using XWindowId = WindowId;

struct WindowClass {
  std::string res_name;
  std::string res_class;
};

// One image of _NET_WM_ICON: width, height, then ARGB pixels, non-premultiplied.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

class X11Probe : public WindowProbe {
 public:
  // Throws std::runtime_error when the display cannot be opened.
  explicit X11Probe(const std::string& display);
  ~X11Probe() override;
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  // Mapped windows whose _NET_WM_PID is `pid`, at any depth (a window manager reparents
  // clients into its frames). The toolkit's hidden leader window carries the pid too but
  // is never mapped.
  std::vector<XWindowId> windows_of(pid_t pid) override;
  // Mapped windows whose _NET_WM_NAME is `title`.
  std::vector<XWindowId> windows_named(const std::string& title) override;
  std::optional<std::string> title(XWindowId window) override { return net_wm_name(window); }
  std::optional<std::string> app_id(XWindowId window) override;
  bool maximized(XWindowId window) override;
  void close(XWindowId window) override { send_delete(window); }

  std::optional<std::string> net_wm_name(XWindowId window);
  std::optional<WindowClass> wm_class(XWindowId window);
  // The minimum size of WM_NORMAL_HINTS, when the hints carry one.
  std::optional<Size> min_size(XWindowId window) override;
  // Whether WM_NORMAL_HINTS set a maximum size at all.
  bool has_max_size(XWindowId window);
  std::optional<Size> size(XWindowId window) override;
  std::vector<std::string> net_wm_state(XWindowId window);
  std::vector<IconImage> net_wm_icons(XWindowId window);

  // Asks the window to close, as a window manager's close button does.
  void send_delete(XWindowId window);
  // Asks the window manager to add or remove both maximised states.
  void request_maximized(XWindowId window, bool maximized) override;
  // Asks for a new size of the client area, as a user's drag does through the manager.
  void request_size(XWindowId window, Size size) override;

  // True once an EWMH window manager runs on the display.
  bool window_manager_running();

  // Records the top-level windows mapped from now on, each with its size at the moment it
  // was mapped, taken from the event stream (so no later resize can hide it). With a window
  // manager these are its frames. The toolkit's own override-redirect helpers do not count.
  void watch_maps() override;
  std::vector<Size> maps_seen() override;

 private:
  unsigned long atom(const char* name);
  // Sends a client message about `window` to the window manager, as a pager or the user would.
  void ask_window_manager(XWindowId window, const char* message, std::array<long, 5> data);
  std::vector<XWindowId> mapped_windows_where(const std::function<bool(XWindowId)>& match);
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kelvo::shell_test
