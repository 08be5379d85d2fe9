/*
 * Works out from the monitors how large a file a full-size window would need on Wayland, and words
 * a report when the file-size limit is lower. The form without a limit reads the process's soft
 * limit and leaves the comparison to the other.
 */
#include "webapp/gtk/window_buffer_limit.hpp"

#include <algorithm>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace webapp {

std::uint64_t largest_window_buffer(GdkDisplay* display) {
  std::uint64_t largest = 0;
  const int monitors = gdk_display_get_n_monitors(display);
  for (int i = 0; i < monitors; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const auto scale =
        static_cast<std::uint64_t>(std::max(1, gdk_monitor_get_scale_factor(monitor)));
    // The geometry is in unscaled units, so the scale counts once for each direction: 1920x1080 at
    // scale 2 needs 1920 * 1080 * 2 * 2 * 4 = 33177600 bytes. Widening before multiplying keeps
    // the product out of int.
    const auto bytes = static_cast<std::uint64_t>(std::max(0, area.width)) *
                       static_cast<std::uint64_t>(std::max(0, area.height)) * scale * scale * 4;
    largest = std::max(largest, bytes);
  }
  return largest;
}

std::string window_buffer_limit_problem(GdkDisplay* display, rlim_t limit) {
  if (!display || limit == RLIM_INFINITY) return {};
#ifdef GDK_WINDOWING_WAYLAND
  if (!GDK_IS_WAYLAND_DISPLAY(display)) return {};
#else
  return {};
#endif
  const std::uint64_t needed = largest_window_buffer(display);
  // A limit equal to the need is enough.
  if (needed <= limit) return {};
  return "the file-size limit of " + std::to_string(limit) +
         " bytes is smaller than a window buffer on this display (" + std::to_string(needed) +
         " bytes): on Wayland the windows are drawn into files; raise the limit (ulimit -f) "
         "or start the program in an X11 session";
}

std::string window_buffer_limit_problem(GdkDisplay* display) {
  rlimit limit{};
  // A limit that cannot be read is not reported as a problem.
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return {};
  return window_buffer_limit_problem(display, limit.rlim_cur);
}

}  // namespace webapp
