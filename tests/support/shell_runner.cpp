// The shell exactly as main() builds it, but with the panel URL taken from the command line,
// so tests and benchmarks can run the real start-up with any page without rebuilding.
//
//   kelvo-shell-runner <panel-url> [--report-loads] [--run-js <file>]
//
// With --report-loads every finished load of the window "main" is printed to standard output
// as "loaded <uri>", and every web process termination as "terminated". With --run-js the
// file's text runs once, after the first load, as the body of an async function in the page,
// and its outcome is printed as "script ok <json>" or "script error <message>".

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/identity.hpp"
#include "app/shell.hpp"
#include "kelvo/build_settings.hpp"
#include "webapp/gtk/window.hpp"

namespace {

// The build's own key, or the test key a signed runner was built with.
#ifdef KELVO_RUNNER_UPDATE_PUBLIC_KEY
constexpr std::string_view kUpdatePublicKey = KELVO_RUNNER_UPDATE_PUBLIC_KEY;
#else
constexpr std::string_view kUpdatePublicKey = kelvo::build::update_public_key;
#endif

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::printf("loaded %s\n", uri ? uri : "");
  std::fflush(stdout);
}

std::string g_script;

void script_done_cb(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    std::printf("script error %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    std::printf("script ok %s\n", json ? json : "undefined");
    g_free(json);
    g_object_unref(value);
  }
  std::fflush(stdout);
}

void run_script_once_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_script.empty()) return;
  const std::string script = std::move(g_script);
  g_script.clear();
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      script_done_cb, nullptr);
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
  bool report = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report-loads") == 0) {
      report = true;
    } else if (std::strcmp(argv[i], "--run-js") == 0 && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      g_script.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  return kelvo::app::run_shell(
      {argv[1], std::string(kelvo::app::window_title), std::string(kUpdatePublicKey)},
      [report](const webapp::AppHandle& app) {
        auto* window = webapp::find_window(app, kelvo::app::main_window_label);
        if (!window) return;
        g_signal_connect(window->webview(), "load-changed", G_CALLBACK(run_script_once_cb),
                         nullptr);
        if (!report) return;
        g_signal_connect(window->webview(), "load-changed", G_CALLBACK(load_changed_cb), nullptr);
        g_signal_connect(window->webview(), "web-process-terminated", G_CALLBACK(terminated_cb),
                         nullptr);
      });
}
