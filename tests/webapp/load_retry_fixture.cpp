#include "tests/webapp/load_retry_fixture.hpp"

namespace webapp::testing {

LoadLog::LoadLog(WebKitWebView* view) : m_view(view) {
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                     auto* log = static_cast<LoadLog*>(self);
                     if (event == WEBKIT_LOAD_STARTED) {
                       const char* uri = webkit_web_view_get_uri(v);
                       log->m_started.emplace_back(uri ? uri : "");
                     }
                     if (event == WEBKIT_LOAD_FINISHED) ++log->m_finished;
                   }),
                   this);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                  gpointer self) -> gboolean {
                     static_cast<LoadLog*>(self)->m_failures.push_back(
                         {uri ? uri : "", error->domain, error->code, error->message});
                     return FALSE;
                   }),
                   this);
}

LoadLog::~LoadLog() { g_signal_handlers_disconnect_by_data(m_view, this); }

void LoadRetryTest::SetUp() {
  AppConfig config;
  config.asset_scheme = "webapptest";
  start_app(std::move(config));
}

Window* LoadRetryTest::open_retrying(const std::string& url, LoadRetryDelays delays,
                                     const std::string& label) {
  auto window = WindowBuilder(app(), label, PageSource::url(url))
                    .title("test")
                    .inner_size(640, 480)
                    .load_retry_delays(delays)
                    .build();
  EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
  return window ? *window : nullptr;
}

bool LoadRetryTest::wait_until_shown(const HttpRecorder& server,
                                     std::chrono::milliseconds timeout) {
  return run_until([&] { return count_requests(server, kShownPath) > 0; }, timeout,
                   "the panel to be shown");
}

}  // namespace webapp::testing
