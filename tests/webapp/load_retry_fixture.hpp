#pragma once
// Real windows whose first load fails, with back-off delays small enough for a test, and a
// record of what the main frame did.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "tests/shell/http_recorder.hpp"
#include "tests/support/webview_test.hpp"
#include "webapp/gtk/window.hpp"

namespace webapp::testing {

using kelvo::shell_test::HttpRecorder;
using kelvo::shell_test::HttpRequest;
using kelvo::shell_test::HttpResponse;

// The panel a server answers with once it is up. It shows it was parsed and shown by asking
// for its picture.
inline constexpr const char* kPanelPath = "/panel";
inline constexpr const char* kShownPath = "/shown.png";
inline const std::string kPanelHtml =
    std::string("<!doctype html><title>panel</title><img src='") + kShownPath + "'>";

inline HttpResponse answer(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}
inline HttpResponse reset_connection() {
  HttpResponse response;
  response.reset = true;
  return response;
}
inline HttpResponse panel_response(const HttpRequest& request) {
  return request.target == kShownPath ? answer(404, "none") : answer(200, kPanelHtml);
}

inline size_t count_requests(const HttpRecorder& server, const std::string& target) {
  size_t n = 0;
  for (const auto& r : server.requests()) {
    if (r.target == target) ++n;
  }
  return n;
}

// Every main-frame load event of one view, in order.
class LoadLog {
 public:
  explicit LoadLog(WebKitWebView* view);
  ~LoadLog();
  LoadLog(const LoadLog&) = delete;
  LoadLog& operator=(const LoadLog&) = delete;

  struct Failure {
    std::string uri;
    GQuark domain;
    int code;
    std::string message;
  };
  const std::vector<std::string>& started() const { return m_started; }  // the view's URI
  const std::vector<Failure>& failures() const { return m_failures; }
  size_t finished() const { return m_finished; }

 private:
  WebKitWebView* m_view;
  std::vector<std::string> m_started;
  std::vector<Failure> m_failures;
  size_t m_finished = 0;
};

class LoadRetryTest : public WebViewTest {
 protected:
  void SetUp() override;
  // A window showing `url` with the given waits, not waited for: its load may fail.
  Window* open_retrying(const std::string& url, LoadRetryDelays delays,
                        const std::string& label = "main");
  // Waits until the server was asked for the panel's picture: the panel is shown.
  bool wait_until_shown(const HttpRecorder& server,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
};

}  // namespace webapp::testing
