// The shell exactly as main() builds it, but with the panel URL taken from the command line,
// so tests and benchmarks can run the real start-up with any page without rebuilding.
//
//   kelvo-shell-runner <panel-url> [--report-loads]
//
// With --report-loads every finished load of the window "main" is printed to standard output
// as "loaded <uri>", and every web process termination as "terminated".

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/identity.hpp"
#include "app/shell.hpp"
#include "webapp/gtk/window.hpp"

namespace {

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::printf("loaded %s\n", uri ? uri : "");
  std::fflush(stdout);
}

void terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  std::printf("terminated\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <panel-url> [--report-loads]\n", argv[0]);
    return 2;
  }
  const bool report = argc > 2 && std::strcmp(argv[2], "--report-loads") == 0;
  return kelvo::app::run_shell(
      {argv[1], std::string(kelvo::app::window_title)}, [report](const webapp::AppHandle& app) {
        if (!report) return;
        auto* window = webapp::find_window(app, kelvo::app::main_window_label);
        if (!window) return;
        g_signal_connect(window->webview(), "load-changed", G_CALLBACK(load_changed_cb), nullptr);
        g_signal_connect(window->webview(), "web-process-terminated", G_CALLBACK(terminated_cb),
                         nullptr);
      });
}
