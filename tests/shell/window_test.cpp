// The shell's window seen from outside, as the desktop sees it: its title, class, sizes,
// state and icon, and what closing it does. The X11 properties have a test of their own;
// the rest runs on either display.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <thread>

#include "tests/shell/shell_fixture.hpp"

namespace kelvo::shell_test {
namespace {

// icons/32x32.png as _NET_WM_ICON carries it: ARGB words, straight alpha.
std::vector<uint32_t> committed_icon_argb() {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(KELVO_SOURCE_DIR "/icons/32x32.png", &error);
  if (!pixbuf) {
    ADD_FAILURE() << "cannot read icons/32x32.png: " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return {};
  }
  std::vector<uint32_t> argb;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const uint32_t alpha = channels == 4 ? p[3] : 0xFF;
      argb.push_back(alpha << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  g_object_unref(pixbuf);
  return argb;
}

// The window's X11 properties: what a desktop on X11 reads to name, group and draw it.
TEST_F(ShellTest, X11PropertiesCarryTitleClassSizeHintsAndIcon) {
  ASSERT_TRUE(x11()) << "an X11 test in the Wayland run";
  X11Probe& x11 = *this->x11();
  x11.watch_maps();
  auto shell = start_real();
  auto window = wait_for_window(*shell);
  ASSERT_TRUE(window);
  // The no-window checks elsewhere rely on this watch seeing a real map.
  EXPECT_EQ(x11.maps_seen(), std::vector<Size>{(Size{1280, 800})});

  const auto title = x11.net_wm_name(*window);
  ASSERT_TRUE(title) << "no UTF-8 _NET_WM_NAME";
  EXPECT_EQ(*title, expected_title());
  EXPECT_EQ(title->size(), 23u);

  // No application id is registered, so the class comes from the program name; the desktop
  // entry's StartupWMClass matches its instance part.
  const auto window_class = x11.wm_class(*window);
  ASSERT_TRUE(window_class);
  EXPECT_EQ(window_class->res_name, kIdentifier);
  EXPECT_EQ(window_class->res_class, "Io.kelvo.desktop.wellbeing");

  // Nothing maximises without a window manager, so the created size shows. The minimum is
  // the page's (no title bar or border of the toolkit's own on X11).
  EXPECT_EQ(x11.size(*window), (Size{1280, 800}));
  EXPECT_EQ(x11.min_size(*window), (Size{480, 360}));
  EXPECT_FALSE(x11.has_max_size(*window));

  const auto icons = x11.net_wm_icons(*window);
  const auto icon = std::find_if(icons.begin(), icons.end(), [](const IconImage& i) {
    return i.width == 32 && i.height == 32;
  });
  ASSERT_NE(icon, icons.end()) << "no 32x32 image among " << icons.size() << " icons";
  EXPECT_TRUE(icon->argb == committed_icon_argb()) << "the icon is not icons/32x32.png";

  close_and_expect_success(*shell, *window);
}

TEST_F(ManagedShellTest, WindowIsMaximisedWhenShownAndRestoresTo1280x800) {
  probe().watch_maps();
  auto shell = start_real();
  auto window = wait_for_window(*shell);
  ASSERT_TRUE(window);
  EXPECT_EQ(probe().title(*window), expected_title());
  EXPECT_EQ(probe().app_id(*window), kIdentifier);

  EXPECT_TRUE(wait_until([&] { return probe().maximized(*window); }, kWindowLimit))
      << "not maximised";
  EXPECT_TRUE(wait_until(
      [&] {
        const auto size = probe().size(*window);
        return size && size->width > 1280 && size->height > 800;
      },
      kWindowLimit))
      << "maximised in name only: " << size_text(probe().size(*window));
  // Maximised is the first state shown, never first 1280x800 and then grown. On X11 what
  // is mapped is the manager's frame, screen-sized; on Wayland the window itself.
  const auto maps = probe().maps_seen();
  ASSERT_EQ(maps.size(), 1u);
  const Size maximised = on_wayland() ? probe().size(*window).value_or(Size{}) : Size{1920, 1080};
  EXPECT_EQ(maps.front(), maximised) << "the window was first shown unmaximised";

  // The sizes are the page's: 1280x800 created, 480x360 at least. What the desktop sees adds
  // the title bar the toolkit draws itself on Wayland (nothing on X11, where the manager
  // draws it outside the window): the minimum shows how much.
  const auto minimum = probe().min_size(*window);
  ASSERT_TRUE(minimum) << "no minimum size";
  const Size title_bar{minimum->width - 480, minimum->height - 360};
  EXPECT_EQ(title_bar.width, 0) << "minimum " << *minimum;
  EXPECT_GE(title_bar.height, 0) << "minimum " << *minimum;
  if (!on_wayland()) {
    EXPECT_EQ(title_bar.height, 0) << "minimum " << *minimum;
  }
  const Size created{1280, 800 + title_bar.height};

  // Leaving the maximised state brings back the created size.
  probe().request_maximized(*window, false);
  EXPECT_TRUE(
      wait_until([&] { return !probe().maximized(*window) && probe().size(*window) == created; },
                 kWindowLimit))
      << "after unmaximising: " << size_text(probe().size(*window)) << ", expected " << created;

  // A user can shrink it to the minimum and no further, and grow it past the created size.
  probe().request_size(*window, {200, 100});
  EXPECT_TRUE(wait_until([&] { return probe().size(*window) == *minimum; }, kWindowLimit))
      << "asked for 200x100, got " << size_text(probe().size(*window)) << ", minimum " << *minimum;
  const Size grown{1700, 1000};
  probe().request_size(*window, grown);
  EXPECT_TRUE(wait_until([&] { return probe().size(*window) == grown; }, kWindowLimit))
      << "asked for 1700x1000, got " << size_text(probe().size(*window));

  close_and_expect_success(*shell, *window);
}

TEST_F(ManagedShellTest, ClosingTheWindowEndsTheShellAndItsWebProcesses) {
  auto shell = start_real();
  auto window = wait_for_window(*shell);
  ASSERT_TRUE(window);
  std::vector<pid_t> helpers;
  ASSERT_TRUE(wait_until(
      [&] {
        helpers = descendants_running(shell->pid(), "WebKitWebProcess");
        return !helpers.empty();
      },
      kLoadLimit))
      << "no web process under " << shell->describe();
  for (pid_t pid : descendants_running(shell->pid(), "WebKitNetworkProcess")) {
    helpers.push_back(pid);
  }

  close_and_expect_success(*shell, *window);
  EXPECT_TRUE(probe().windows_of(shell->pid()).empty());
  // WebKit's helpers follow their UI process; none is left behind.
  EXPECT_TRUE(wait_until(
      [&] {
        return std::none_of(helpers.begin(), helpers.end(),
                            [](pid_t pid) { return process_running(pid); });
      },
      kExitLimit));
}

TEST_F(ShellTest, TwoCopiesRunSideBySide) {
  // Same user, same data folder, started together: no copy hands over to the other.
  auto first = start_real();
  auto second = start_real();
  auto first_window = wait_for_window(*first);
  auto second_window = wait_for_window(*second);
  ASSERT_TRUE(first_window);
  ASSERT_TRUE(second_window);
  EXPECT_NE(*first_window, *second_window);
  EXPECT_EQ(probe().windows_named(expected_title()).size(), 2u);
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(second->running());

  // Closing one leaves the other running.
  close_and_expect_success(*first, *first_window);
  EXPECT_TRUE(second->running());
  EXPECT_EQ(probe().windows_of(second->pid()).size(), 1u);
  close_and_expect_success(*second, *second_window);
}

}  // namespace
}  // namespace kelvo::shell_test
