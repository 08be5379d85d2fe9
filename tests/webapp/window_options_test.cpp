// What the application's configuration gives each window beyond the page: the developer
// options, and the answer of the asset scheme for a path it has nothing for.

#include <gtest/gtest.h>

#include "tests/support/webview_test.hpp"
#include "webapp/core/access_policy.hpp"

namespace webapp::testing {
namespace {

const unsigned char kEmpty[] = {0};

AppConfig config_with(DeveloperOptions developer) {
  AppConfig config;
  config.identity = {"Test-app", *SemVer::parse("1.0.0"), "org.example.window-options"};
  config.asset_scheme = "webapptest";
  config.developer = developer;
  // One asset and no index.html: a path that names nothing has no page to fall back on.
  config.assets.push_back({"/a.txt", std::span<const unsigned char>(kEmpty, 0), 0});
  return config;
}

struct DeveloperCase {
  const char* name;
  DeveloperOptions options;
  friend void PrintTo(const DeveloperCase& row, std::ostream* out) { *out << row.name; }
};

class DeveloperOptionsTest : public WebViewTest,
                             public ::testing::WithParamInterface<DeveloperCase> {};

TEST_P(DeveloperOptionsTest, BecomeTheViewsSettings) {
  const DeveloperOptions& options = GetParam().options;
  start_app(config_with(options));
  Window* w = open_window("main", PageSource::asset_path("a.txt"));
  ASSERT_NE(w, nullptr);
  WebKitSettings* settings = webkit_web_view_get_settings(w->webview());
  EXPECT_EQ(webkit_settings_get_enable_developer_extras(settings) != FALSE, options.inspector);
  EXPECT_EQ(webkit_settings_get_enable_write_console_messages_to_stdout(settings) != FALSE,
            options.console_messages);
}

INSTANTIATE_TEST_SUITE_P(Options, DeveloperOptionsTest,
                         ::testing::Values(DeveloperCase{"Default", {}},
                                           DeveloperCase{"Inspector", {true, false}},
                                           DeveloperCase{"ConsoleMessages", {false, true}},
                                           DeveloperCase{"Both", {true, true}}),
                         [](const ::testing::TestParamInfo<DeveloperCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

void load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                    gpointer message) noexcept {
  *static_cast<std::string*>(message) = error ? error->message : "(no error)";
}

class AssetSchemeTest : public WebViewTest {};

TEST_F(AssetSchemeTest, NoSuchAssetNamesThePathAskedFor) {
  start_app(config_with({}));
  Window* w = open_window("main", PageSource::asset_path("a.txt"));
  ASSERT_NE(w, nullptr);
  std::string message;
  const gulong id =
      g_signal_connect(w->webview(), "load-failed", G_CALLBACK(load_failed_cb), &message);
  webkit_web_view_load_uri(w->webview(), "webapptest://localhost/nothing/here.js?v=2");
  run_until([&] { return !message.empty(); }, std::chrono::seconds(20), "the failed load");
  g_signal_handler_disconnect(w->webview(), id);
  EXPECT_EQ(message, "no such asset: /nothing/here.js");
}

}  // namespace
}  // namespace webapp::testing
