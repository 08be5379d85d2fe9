// What the application's configuration gives each window beyond the page: the developer
// options, whether pages are composited with GL, and the answer of the asset scheme for a
// path it has nothing for.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/webview_test.hpp"
#include "webapp/base/gobject_ptr.hpp"
#include "webapp/core/access_policy.hpp"
#include "webapp/gtk/graphics_probe.hpp"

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

// The engine's own default, from settings nobody has touched.
WebKitHardwareAccelerationPolicy engine_default_policy() {
  GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
  return webkit_settings_get_hardware_acceleration_policy(settings.get());
}

struct AccelerationCase {
  const char* name;
  HardwareAcceleration choice;
  const char* always_software;  // LIBGL_ALWAYS_SOFTWARE while the application decides
  // The policy expected; none: what the machine's GL stack says.
  std::optional<WebKitHardwareAccelerationPolicy> policy;
  friend void PrintTo(const AccelerationCase& row, std::ostream* out) { *out << row.name; }
};

class HardwareAccelerationTest : public WebViewTest,
                                 public ::testing::WithParamInterface<AccelerationCase> {
 protected:
  void TearDown() override {
    WebViewTest::TearDown();
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  }
};

TEST_P(HardwareAccelerationTest, DecidesTheViewsPolicy) {
  const AccelerationCase& row = GetParam();
  if (row.always_software) {
    ASSERT_EQ(::setenv("LIBGL_ALWAYS_SOFTWARE", row.always_software, 1), 0);
  }
  AppConfig config = config_with({});
  config.hardware_acceleration = row.choice;
  start_app(std::move(config));
  Window* w = open_window("main", PageSource::asset_path("a.txt"));
  ASSERT_NE(w, nullptr);
  const auto expected = row.policy.value_or(gl_is_software(read_graphics_facts())
                                                ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                : engine_default_policy());
  EXPECT_EQ(
      webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(w->webview())),
      expected);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, HardwareAccelerationTest,
    ::testing::Values(AccelerationCase{"ForcedOn", HardwareAcceleration::always, "1",
                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},
                      AccelerationCase{"ForcedOff", HardwareAcceleration::never, nullptr,
                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
                      AccelerationCase{"AutomaticOnASoftwareRenderer",
                                       HardwareAcceleration::automatic, "1",
                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
                      AccelerationCase{"AutomaticOnThisMachine", HardwareAcceleration::automatic,
                                       nullptr, std::nullopt}),
    [](const ::testing::TestParamInfo<AccelerationCase>& param_info) {
      return std::string(param_info.param.name);
    });

// What a page notices, or rather does not: WebGL draws with compositing off as it does with it
// on (WebKit renders the canvas off screen and paints the result). Each policy has an
// application of its own: switching it under a loaded page is not what the shell does.
class WebGlTest : public WebViewTest, public ::testing::WithParamInterface<AccelerationCase> {};

TEST_P(WebGlTest, DrawsWhateverTheCompositing) {
  AppConfig config = config_with({});
  config.hardware_acceleration = GetParam().choice;
  start_app(std::move(config));
  Window* w = open_html("main", "<canvas></canvas>", "https://app.example/");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(
      webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(w->webview())),
      *GetParam().policy);
  EXPECT_EQ(eval_js(w,
                    "const gl = document.querySelector('canvas').getContext('webgl');"
                    "if (!gl) return 'no context';"
                    "gl.clearColor(1, 0.5, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);"
                    "const pixel = new Uint8Array(4);"
                    "gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);"
                    "return Array.from(pixel);"),
            nlohmann::json::parse("[255, 128, 0, 255]"));
}

INSTANTIATE_TEST_SUITE_P(
    Policies, WebGlTest,
    ::testing::Values(AccelerationCase{"CompositingOff", HardwareAcceleration::never, nullptr,
                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
                      AccelerationCase{"CompositingOn", HardwareAcceleration::always, nullptr,
                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS}),
    [](const ::testing::TestParamInfo<AccelerationCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A real GL context from the system's EGL: it answers a renderer's name, and Mesa told to
// render in software names a renderer the rules take for software.
TEST(GlRendererProbe, AsksTheSystemsGlStack) {
  const auto renderer = probe_gl_renderer();
  ASSERT_TRUE(renderer.has_value()) << renderer.error().message;
  EXPECT_FALSE(renderer->empty());

  ASSERT_EQ(::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1), 0);
  const auto software = probe_gl_renderer();
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  ASSERT_TRUE(software.has_value()) << software.error().message;
  EXPECT_TRUE(is_software_renderer(*software)) << *software;
}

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
