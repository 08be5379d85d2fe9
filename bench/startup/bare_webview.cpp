// The baseline of the start-up benchmark: one GTK window holding one WebKitWebView with all of
// WebKit's defaults (default web context, no extension, no scripts, no scheme, no data folder
// of its own), loading the URL from the command line. It is what the shell would cost if it
// added nothing to WebKit.
//
//   bare-webview <url> [--sandbox] [--report-loads] [--exit-on-load]
//                [--hardware-acceleration never]
//
// --sandbox runs the web process in WebKit's sandbox, as the shell always does (the baseline
// the shell is compared with; without it the figures show the sandbox's own cost);
// --report-loads prints "loaded <uri>" at each finished load, as kelvo-shell-runner does;
// --exit-on-load ends the process at the first one; --hardware-acceleration never turns
// WebKit's compositing off, for the idle benchmark's comparison.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

struct Options {
  bool report_loads = false;
  bool exit_on_load = false;
  bool sandbox = false;
  bool compositing_off = false;
};

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto* options = static_cast<const Options*>(data);
  if (options->report_loads) {
    const char* uri = webkit_web_view_get_uri(view);
    std::printf("loaded %s\n", uri ? uri : "");
    std::fflush(stdout);
  }
  if (options->exit_on_load) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s <url> [--sandbox] [--report-loads] [--exit-on-load] "
                 "[--hardware-acceleration never]\n",
                 argv[0]);
    return 2;
  }
  Options options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report-loads") == 0) options.report_loads = true;
    if (std::strcmp(argv[i], "--exit-on-load") == 0) options.exit_on_load = true;
    if (std::strcmp(argv[i], "--sandbox") == 0) options.sandbox = true;
    if (std::strcmp(argv[i], "--hardware-acceleration") == 0 && i + 1 < argc)
      options.compositing_off = std::strcmp(argv[++i], "never") == 0;
  }
  // As the shell does: GTK never sees the process's arguments.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot initialise GTK\n");
    return 1;
  }
  // Before the first view: the web process starts with it.
  if (options.sandbox)
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  if (options.compositing_off)
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), &options);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
