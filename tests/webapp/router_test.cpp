// A single-page app's History API router on the embedded page, following the guide's recipe
// (treat /index.html as /): the shell keeps opening the page as /index.html, the router sees
// its home route, and a reload on a route of its own gets the page back from the lookup.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "tests/support/webview_test.hpp"

namespace webapp::router_test {
extern const std::span<const EmbeddedAsset> routes;
}

namespace webapp::testing {
namespace {

class RouterTest : public WebViewTest {
 protected:
  void SetUp() override {
    AppConfig config;
    config.identity = {"Test-app", *SemVer::parse("1.0.0"), ""};
    config.asset_scheme = "webapptest";
    config.assets.assign(router_test::routes.begin(), router_test::routes.end());
    start_app(std::move(config));
    if (HasFatalFailure()) return;
    m_window = open_window("main", PageSource::asset_path("index.html"));
    ASSERT_NE(m_window, nullptr);
  }

  // The path the page shows and the view its router rendered, once it has rendered one.
  std::string shown() {
    std::string view;
    run_until(
        [&] {
          view = eval_js(m_window, "return document.getElementById('view').textContent;");
          return !view.empty();
        },
        std::chrono::seconds(20), "the router's view");
    return std::string(eval_js(m_window, "return location.pathname;")) + " " + view;
  }

  void reload() {
    webkit_web_view_reload(m_window->webview());
    wait_for_load(m_window);
  }

  Window* m_window = nullptr;
};

TEST_F(RouterTest, TheEntryPageIsTheHomeRoute) {
  EXPECT_EQ(shown(), "/ home");
  // The recipe changes what the page sees, not how the shell opened it.
  reload();
  EXPECT_EQ(shown(), "/ home");
}

TEST_F(RouterTest, ARouteSurvivesAReloadAndTheBackButton) {
  ASSERT_EQ(shown(), "/ home");
  eval_js(m_window, "document.querySelector('a[href=\"/settings\"]').click(); return null;");
  EXPECT_EQ(shown(), "/settings settings");
  // The path names no stored file, so the lookup answers it with the entry page.
  reload();
  EXPECT_EQ(shown(), "/settings settings");
  eval_js(m_window, "history.back(); return null;");
  ASSERT_TRUE(run_until([&] { return eval_js(m_window, "return location.pathname;") == "/"; },
                        std::chrono::seconds(20), "the way back"));
  EXPECT_EQ(shown(), "/ home");
}

TEST_F(RouterTest, AnUnknownRouteIsTheRoutersOwnNotFound) {
  ASSERT_EQ(shown(), "/ home");
  // The page's own navigation; its script may not answer once its document is leaving, so
  // the wait is on the view.
  run_js(m_window, "setTimeout(() => { location.href = '/no/such/route?x=1'; }); return null;");
  WebKitWebView* view = m_window->webview();
  ASSERT_TRUE(run_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri && std::string(uri) == "webapptest://localhost/no/such/route?x=1" &&
               !webkit_web_view_is_loading(view);
      },
      std::chrono::seconds(20), "the new page"));
  EXPECT_EQ(shown(), "/no/such/route not found");
}

}  // namespace
}  // namespace webapp::testing
