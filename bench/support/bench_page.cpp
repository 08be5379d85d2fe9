/*
 * Makes WebKit's asynchronous page loads and script calls look blocking to a benchmark. Each of
 * these helpers starts its operation, then iterate_until runs the default main context until a
 * callback sets a flag on the helper's stack. median condenses the measured figures.
 */
#include "bench/support/bench_page.hpp"

#include <jsc/jsc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "webapp/base/gobject_ptr.hpp"

namespace kelvo::bench {

// done() is tested only between iterations, so what changes it must be dispatched by this context;
// TRUE sleeps until a source is ready instead of spinning.
void iterate_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

void load_html(WebKitWebView* view, const std::string& html, const char* url) {
  bool finished = false;
  const gulong handler = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
      }),
      &finished);
  webkit_web_view_load_html(view, html.c_str(), url);
  iterate_until([&] { return finished; });
  // The handler holds the address of a local, so it must go before the return, or the view's next
  // load would write to a dead stack slot.
  g_signal_handler_disconnect(view, handler);
}

double run_js_number(WebKitWebView* view, const std::string& body) {
  struct Pending {
    bool done = false;
    double value = 0;
    std::string error;
  } pending;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* raw = nullptr;
        auto value = webapp::adopt(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &raw));
        webapp::GErrorPtr error(raw);
        // Set on failure too, or the wait below would never end.
        p->done = true;
        if (!value) {
          p->error = error ? error->message : "no result";
        } else if (!jsc_value_is_number(value.get())) {
          webapp::GCharPtr text(jsc_value_to_string(value.get()));
          p->error = std::string("not a number: ") + (text ? text.get() : "?");
        } else {
          p->value = jsc_value_to_double(value.get());
        }
      },
      &pending);
  iterate_until([&] { return pending.done; });
  if (!pending.error.empty()) {
    std::fprintf(stderr, "page script failed: %s\n", pending.error.c_str());
    std::exit(1);
  }
  return pending.value;
}

// Taken by value, so sorting leaves the caller's order alone: the channel benchmark still pairs
// its figures by round afterwards.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  // {3, 1, 2} gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace kelvo::bench
