#pragma once
// GTK's Wayland backend keeps every window buffer in a file (shared memory the compositor
// maps), so a file-size limit (RLIMIT_FSIZE) below a buffer's size makes drawing fail inside
// GTK, which then crashes. The limit is known before anything is drawn: compare it with the
// largest buffer a monitor of the display implies.

#include <gdk/gdk.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

namespace webapp {

// Bytes of the largest window buffer the display's monitors imply: a window the size of its
// monitor, at the monitor's scale, four bytes a pixel.
std::uint64_t largest_window_buffer(GdkDisplay* display);

// A report of why windows cannot be drawn under the soft limit `limit` on `display`, or
// empty when they can (always on X11, whose buffers are no files).
std::string window_buffer_limit_problem(GdkDisplay* display, rlim_t limit);

// The same for this process's own soft limit.
std::string window_buffer_limit_problem(GdkDisplay* display);

}  // namespace webapp
