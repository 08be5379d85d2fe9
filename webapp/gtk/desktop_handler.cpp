#include "webapp/gtk/desktop_handler.hpp"

#include <gio/gio.h>

#include <array>
#include <string_view>

#include "webapp/base/gobject_ptr.hpp"

namespace webapp {

bool is_desktop_scheme(const std::string& scheme, const std::string& app_scheme) {
  // What WebKit shows itself, what holds page data, and files: a page must never make the
  // desktop open a local file (a script, a desktop entry) by naming it.
  static constexpr std::array<std::string_view, 8> kNotDesktop = {
      "http", "https", "about", "data", "blob", "file", "javascript", "resource"};
  if (scheme.empty() || scheme == app_scheme) return false;
  for (std::string_view own : kNotDesktop) {
    if (scheme == own) return false;
  }
  return true;
}

void open_with_desktop(GtkWidget* widget, const std::string& uri) {
  GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
  GObjectPtr<GdkAppLaunchContext> context;
  if (display) context = adopt(gdk_display_get_app_launch_context(display));
  // The result says only whether a handler was found; nobody is waiting for it.
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        g_app_info_launch_default_for_uri_finish(result, &error);
        if (error) g_error_free(error);
      },
      nullptr);
}

}  // namespace webapp
