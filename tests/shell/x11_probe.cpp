/*
 * Reads and drives X11 windows over one Xlib connection that lasts as long as the probe. The
 * queries fetch fresh state from the server: the searches walk the window tree and filter it with
 * a predicate, and the property readers go through get_property, which turns a missing or
 * unreadable property into an empty optional. The requests only send client messages and return
 * without waiting for an effect, so a caller has to query again to see one. Map recording is the
 * stateful part: watch_maps starts it, and maps_seen then drains the event queue into the sizes
 * and maps kept in Impl.
 */
#include "tests/shell/x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <stdexcept>

namespace kelvo::shell_test {
namespace {

// Windows come and go while we walk the tree; a vanished window is not an error here.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// One property as 32-bit items (Xlib hands them over as longs) or bytes.
struct Property {
  Atom type = 0;
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> items;
};

std::optional<Property> get_property(Display* display, Window window, Atom name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length limit counts 32-bit units, so up to 64 MiB comes back in one call, enough for large
  // icon sets. AnyPropertyType leaves the type check to the caller.
  if (XGetWindowProperty(display, window, name, 0, 1L << 24, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  // Takes ownership before the next return, so the buffer is freed on each path; a null pointer
  // never reaches XFree.
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  // The call also succeeds for a property the window does not have; a type of None is what tells
  // the two apart.
  if (type == None) return std::nullopt;
  Property property{type, format, {}, {}};
  // Only the vector that matches the format is filled. A 16-bit property comes back with both
  // empty, so callers that check items or bytes see no value.
  if (format == 8) {
    property.bytes.assign(data, data + count);
  } else if (format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    property.items.assign(longs, longs + count);
  }
  return property;
}

}  // namespace

struct X11Probe::Impl {
  Display* display = nullptr;
  Window root = 0;
  std::map<Window, Size> sizes;  // children of the root, by their last known size
  // In the order of mapping; a window mapped twice is listed twice.
  std::vector<Size> maps;
};

X11Probe::X11Probe(const std::string& display) : m_impl(std::make_unique<Impl>()) {
  // Xlib's default handler ends the process on an error such as BadWindow. With this one the
  // failing call returns its failure status, which the methods below turn into an empty result.
  // The handler is process-wide and stays installed after the probe is gone.
  XSetErrorHandler(ignore_x_errors);
  m_impl->display = XOpenDisplay(display.c_str());
  // A throwing constructor runs no destructor, so XCloseDisplay never sees the null display.
  if (!m_impl->display) throw std::runtime_error("cannot open display " + display);
  m_impl->root = DefaultRootWindow(m_impl->display);
}

X11Probe::~X11Probe() { XCloseDisplay(m_impl->display); }

// False creates an atom that does not exist yet, so asking for a name no client has used still
// gives a usable atom, not None.
unsigned long X11Probe::atom(const char* name) { return XInternAtom(m_impl->display, name, False); }

// Walks depth first with an explicit stack. XQueryTree lists siblings bottom to top and the stack
// is popped from its end, so matches higher in the stacking order come first. The root is walked
// but never reported.
std::vector<XWindowId> X11Probe::mapped_windows_where(const std::function<bool(XWindowId)>& match) {
  std::vector<XWindowId> found;
  std::vector<Window> pending{m_impl->root};
  while (!pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_impl->display, window, &root_return, &parent, &children, &count)) continue;
    for (unsigned int i = 0; i < count; ++i) pending.push_back(children[i]);
    if (children) XFree(children);
    if (window == m_impl->root) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_impl->display, window, &attributes)) continue;
    // IsViewable also requires every ancestor to be mapped, so a client inside an unmapped frame
    // is left out. Testing it first spares the predicate's server round trips for hidden windows.
    if (attributes.map_state == IsViewable && match(window)) found.push_back(window);
  }
  return found;
}

std::vector<XWindowId> X11Probe::windows_of(pid_t pid) {
  const Atom net_wm_pid = atom("_NET_WM_PID");
  return mapped_windows_where([&](XWindowId window) {
    auto property = get_property(m_impl->display, window, net_wm_pid);
    return property && property->items.size() == 1 &&
           property->items[0] == static_cast<unsigned long>(pid);
  });
}

std::vector<XWindowId> X11Probe::windows_named(const std::string& title) {
  // An empty optional equals no string, so a window without a usable name does not match even an
  // empty title.
  return mapped_windows_where([&](XWindowId window) { return net_wm_name(window) == title; });
}

std::optional<std::string> X11Probe::net_wm_name(XWindowId window) {
  auto property = get_property(m_impl->display, window, atom("_NET_WM_NAME"));
  if (!property || property->type != atom("UTF8_STRING") || property->format != 8) {
    return std::nullopt;
  }
  return std::string(property->bytes.begin(), property->bytes.end());
}

std::optional<WindowClass> X11Probe::wm_class(XWindowId window) {
  XClassHint hint{};
  if (!XGetClassHint(m_impl->display, window, &hint)) return std::nullopt;
  WindowClass result{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return result;
}

std::optional<std::string> X11Probe::app_id(XWindowId window) {
  const auto window_class = wm_class(window);
  if (!window_class) return std::nullopt;
  // The instance name, the first half of WM_CLASS: for the pair "demo", "Demo" this gives "demo".
  return window_class->res_name;
}

bool X11Probe::maximized(XWindowId window) {
  // Both axes must be set; a window maximized only vertically gives false.
  const auto state = net_wm_state(window);
  auto has = [&](const char* name) {
    return std::find(state.begin(), state.end(), name) != state.end();
  };
  return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

std::optional<Size> X11Probe::min_size(XWindowId window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(m_impl->display, window, &hints, &supplied)) return std::nullopt;
  // The flag tells whether the minimum was set; without it the fields carry no meaning.
  if (!(hints.flags & PMinSize)) return std::nullopt;
  return Size{hints.min_width, hints.min_height};
}

bool X11Probe::has_max_size(XWindowId window) {
  XSizeHints hints{};
  long supplied = 0;
  return XGetWMNormalHints(m_impl->display, window, &hints, &supplied) && (hints.flags & PMaxSize);
}

std::optional<Size> X11Probe::size(XWindowId window) {
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (!XGetGeometry(m_impl->display, window, &root, &x, &y, &width, &height, &border, &depth)) {
    return std::nullopt;
  }
  return Size{static_cast<int>(width), static_cast<int>(height)};
}

std::vector<std::string> X11Probe::net_wm_state(XWindowId window) {
  std::vector<std::string> names;
  auto property = get_property(m_impl->display, window, atom("_NET_WM_STATE"));
  // An absent property and an empty one both give an empty list, so maximized answers false for a
  // window that has vanished.
  if (!property) return names;
  for (unsigned long item : property->items) {
    char* name = XGetAtomName(m_impl->display, static_cast<Atom>(item));
    if (!name) continue;
    names.emplace_back(name);
    XFree(name);
  }
  return names;
}

std::vector<IconImage> X11Probe::net_wm_icons(XWindowId window) {
  std::vector<IconImage> icons;
  auto property = get_property(m_impl->display, window, atom("_NET_WM_ICON"));
  if (!property) return icons;
  const auto& items = property->items;
  size_t at = 0;
  // Images lie back to back. Nine items 2, 2, four pixels, 1, 1, one pixel: the first image moves
  // `at` from 0 to 6, the second to 9, and the loop ends. Requiring two items here also keeps
  // items.size() - at from wrapping below zero.
  while (at + 2 <= items.size()) {
    IconImage icon{static_cast<int>(items[at]), static_cast<int>(items[at + 1]), {}};
    const size_t pixels = items[at] * items[at + 1];
    at += 2;
    if (pixels > items.size() - at) break;  // a truncated entry is no icon
    for (size_t i = 0; i < pixels; ++i) icon.argb.push_back(static_cast<uint32_t>(items[at + i]));
    at += pixels;
    icons.push_back(std::move(icon));
  }
  return icons;
}

void X11Probe::send_delete(XWindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // not to the window manager.
  XSendEvent(m_impl->display, window, False, NoEventMask, &event);
  // Without the flush the message could sit in Xlib's output buffer until a later call.
  XFlush(m_impl->display);
}

void X11Probe::ask_window_manager(XWindowId window, const char* message, std::array<long, 5> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(message);
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  // Goes to the root, where a window manager listens with SubstructureRedirectMask; the window
  // meant is named only inside the event.
  XSendEvent(m_impl->display, m_impl->root, False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(m_impl->display);
}

void X11Probe::request_maximized(XWindowId window, bool maximized) {
  ask_window_manager(window, "_NET_WM_STATE",
                     {maximized ? 1 : 0,  // _NET_WM_STATE_ADD / _REMOVE
                      static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                      static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")),
                      2,  // a request from a pager or the user, not the application
                      0});
}

void X11Probe::request_size(XWindowId window, Size size) {
  // Gravity from the hints, width and height given, source: pager or user.
  ask_window_manager(window, "_NET_MOVERESIZE_WINDOW",
                     {(1 << 10) | (1 << 11) | (2 << 12), 0, 0, size.width, size.height});
}

bool X11Probe::window_manager_running() {
  auto check = get_property(m_impl->display, m_impl->root, atom("_NET_SUPPORTING_WM_CHECK"));
  return check && check->items.size() == 1 && check->items[0] != 0;
}

void X11Probe::watch_maps() {
  XSelectInput(m_impl->display, m_impl->root, SubstructureNotifyMask);
  // The round trip makes sure the server has handled the selection before this returns, so a
  // program started afterwards cannot map a window unnoticed.
  XSync(m_impl->display, False);
  m_impl->sizes.clear();
  m_impl->maps.clear();
}

std::vector<Size> X11Probe::maps_seen() {
  // Brings in the events the server has generated so far, so the loop can drain them without
  // blocking. The list is not cleared here: a later call returns the earlier maps too.
  XSync(m_impl->display, False);
  while (XPending(m_impl->display) > 0) {
    XEvent event{};
    XNextEvent(m_impl->display, &event);
    switch (event.type) {
      case CreateNotify:
        m_impl->sizes[event.xcreatewindow.window] = {event.xcreatewindow.width,
                                                     event.xcreatewindow.height};
        break;
      case ConfigureNotify:
        if (event.xconfigure.event == m_impl->root) {
          m_impl->sizes[event.xconfigure.window] = {event.xconfigure.width,
                                                    event.xconfigure.height};
        }
        break;
      case MapNotify:
        // GTK maps a 1x1 override-redirect window off screen for its own use; that is no
        // window of the application's.
        if (event.xmap.event == m_impl->root && !event.xmap.override_redirect) {
          // Created at 200x100, configured to 800x600, then mapped: 800x600 is recorded, and a
          // later resize changes only `sizes`. Call watch_maps before the window is created; one
          // that existed earlier and was not configured since has no entry, and a default Size is
          // recorded.
          m_impl->maps.push_back(m_impl->sizes[event.xmap.window]);
        }
        break;
      // Among others, this drops the probe's own messages to the root, which come back to it once
      // it has selected SubstructureNotifyMask there.
      default:
        break;
    }
  }
  return m_impl->maps;
}

}  // namespace kelvo::shell_test
