/*
 * Drives real WebKitGTK windows from GoogleTest by turning the GTK main loop by hand. Page loads
 * and script results arrive through that loop, so the helpers start an operation and then iterate
 * in run_until() until a flag or a state says it is over. start_app() has to succeed before a
 * window is opened, because windows are built on the application it stores. TearDown() closes the
 * webview windows first and drops the application last.
 */
#include "tests/support/webview_test.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <cstdio>

#include "tests/support/test_time_limit.hpp"
#include "webapp/base/gobject_ptr.hpp"

namespace webapp::testing {

int run_real_window_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The clock starts with each test, so the time GTK takes to start below is not counted.
  if (!GTEST_FLAG_GET(list_tests)) limit_each_test(test_time_limit());
  if (!GTEST_FLAG_GET(list_tests) && !gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr,
                 "cannot open the display (DISPLAY=%s, WAYLAND_DISPLAY=%s): these tests need "
                 "one; run them under xvfb-run or weston\n",
                 display ? display : "(unset)", wayland ? wayland : "(unset)");
    return 1;
  }
  return RUN_ALL_TESTS();
}

std::string test_extension_directory() { return WEBAPP_TEST_EXTENSION_DIR; }

void WebViewTest::start_app(AppConfig config, InvokeHandler handler) {
  auto built = App::builder()
                   .config(std::move(config))
                   .invoke_handler(std::move(handler))
                   .web_extensions_directory(test_extension_directory())
                   .build();
  // A failure here ends only this function and leaves m_app empty, so the test must not go on to
  // app().
  ASSERT_TRUE(built.has_value()) << built.error().description;
  m_app.emplace(std::move(*built));
}

void WebViewTest::TearDown() {
  if (!m_app) return;
  // Close every webview window so the next test starts from nothing. GTK's own toplevels
  // (tooltips and the like) stay: GTK keeps pointers to them.
  GList* toplevels = gtk_window_list_toplevels();
  // The list is a copy, so destroying a window does not change it under the loop; g_list_free()
  // then frees the list but not the windows.
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) gtk_widget_destroy(GTK_WIDGET(l->data));
  }
  g_list_free(toplevels);
  // Lets the loop run what the closing left pending while the application still exists.
  spin_for(std::chrono::milliseconds(10));
  m_app.reset();
}

void WebViewTest::wait_for_load(Window* window) {
  WebKitWebView* view = window->webview();
  // Polls the state instead of waiting for a signal, which may already have been sent; a view that
  // is not loading returns at once.
  run_until([view] { return !webkit_web_view_is_loading(view); }, std::chrono::seconds(20),
            "page load");
}

Window* WebViewTest::open_window(const std::string& label, const PageSource& page,
                                 std::vector<std::string> init_scripts) {
  WindowBuilder builder(app(), label, page);
  builder.title("test").inner_size(640, 480);
  for (auto& s : init_scripts) builder.initialization_script(std::move(s));
  auto window = builder.build();
  EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
  // The failed expectation does not stop the test, so callers have to check for null.
  if (!window) return nullptr;
  wait_for_load(*window);
  return *window;
}

Window* WebViewTest::open_html(const std::string& label, const std::string& html,
                               const std::string& url, std::vector<std::string> init_scripts) {
  // A window that already exists is reused, and init_scripts is then ignored.
  Window* window = find_window(app(), label);
  if (!window) {
    // open_window() waits for the blank page, so its end is not mistaken for the end of the load
    // that follows.
    window = open_window(label, PageSource::url("about:blank"), std::move(init_scripts));
    if (!window) return nullptr;
  }
  load_html(window, html, url);
  return window;
}

void WebViewTest::load_html(Window* window, const std::string& html, const std::string& url) {
  bool finished = false;
  // Connected before the load starts so that its end cannot be missed.
  auto handler =
      g_signal_connect(window->webview(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                       }),
                       &finished);
  webkit_web_view_load_html(window->webview(), html.c_str(), url.c_str());
  run_until([&] { return finished; }, std::chrono::seconds(20), "load of " + url);
  // The handler points at the local flag, so it must go before this function returns, after a
  // timeout too.
  g_signal_handler_disconnect(window->webview(), handler);
}

ScriptOutcome WebViewTest::run_js(Window* window, const std::string& body,
                                  std::chrono::milliseconds timeout) {
  struct Pending {
    bool done = false;
    ScriptOutcome outcome;
  } pending;
  // The null arguments mean no script parameters, the main world, no source name and no
  // cancellable, so a timeout cannot withdraw the call.
  webkit_web_view_call_async_javascript_function(
      window->webview(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* raw = nullptr;
        auto value = adopt(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &raw));
        GErrorPtr error(raw);
        p->done = true;
        if (!value) {
          p->outcome.error = error ? error->message : "no result";
          return;
        }
        p->outcome.ok = true;
        // Undefined has no JSON form; value keeps its default, null.
        if (jsc_value_is_undefined(value.get())) return;
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        // Parsing without exceptions, since one must not unwind through GLib's C frames.
        p->outcome.value = json ? nlohmann::json::parse(json.get(), nullptr, false) : nullptr;
      },
      &pending);
  run_until([&] { return pending.done; }, timeout, "script: " + body.substr(0, 80));
  // A script that never settles stays here until the watchdog ends the program.
  if (!pending.done) {
    // The callback still refers to `pending`: wait for it however long it takes.
    while (!pending.done) g_main_context_iteration(nullptr, TRUE);
  }
  // May say ok even after a timeout; the failure run_until() recorded still stands.
  return pending.outcome;
}

nlohmann::json WebViewTest::eval_js(Window* window, const std::string& body) {
  auto outcome = run_js(window, body);
  EXPECT_TRUE(outcome.ok) << "script failed: " << outcome.error << "\n" << body;
  return outcome.value;
}

bool WebViewTest::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                            const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so one that came true in the last iteration
  // counts even if it is late.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return false;
    }
    // Wake at least every 10 ms so the deadline is noticed.
    const auto wake_cb = [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; };
    guint timer = g_timeout_add(10, wake_cb, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // The timer is gone if it fired. If something else woke the loop it is still there, and is
    // removed so that timers do not pile up.
    if (GSource* s = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(s);
  }
  return true;
}

void WebViewTest::spin_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  // The condition is the time itself, and the extra five seconds keep the timeout from coming
  // first: 10 ms of spinning has a limit of 5010 ms.
  run_until([&] { return std::chrono::steady_clock::now() >= end; },
            duration + std::chrono::seconds(5));
}

}  // namespace webapp::testing
