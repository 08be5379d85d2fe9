#pragma once
// A real WebKitGTK window for tests: the fixture owns the application, loads pages at the
// origin a test names, runs page script through the real page-side API and waits with a
// timeout that fails the test instead of hanging it.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "webapp/core/app_config.hpp"
#include "webapp/core/invocation.hpp"
#include "webapp/gtk/app.hpp"
#include "webapp/gtk/window.hpp"

namespace webapp::testing {

// main() of a real-window test program: GTK starts once, after the arguments are read, so
// the tests can still be listed without a display. A display that cannot be opened ends the
// program with a failure before any test runs: such a run must never count as skipped.
int run_real_window_tests(int argc, char** argv);

// What a piece of page script ended with.
struct ScriptOutcome {
  bool ok = false;
  nlohmann::json value;  // the resolved value, as JSON (null for undefined)
  std::string error;     // the rejection, as text
};

class WebViewTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Builds the application; the setup step is not run (tests open their own windows).
  void start_app(AppConfig config, InvokeHandler handler = {});
  // Opens a window showing `page` and waits until it has loaded.
  Window* open_window(const std::string& label, const PageSource& page,
                      std::vector<std::string> init_scripts = {});
  // Opens a window (if `label` has none yet) and shows `html` as if served from `url`, so the
  // page has that URL's origin without any network.
  Window* open_html(const std::string& label, const std::string& html, const std::string& url,
                    std::vector<std::string> init_scripts = {});
  void load_html(Window* window, const std::string& html, const std::string& url);
  void wait_for_load(Window* window);

  // Runs `body` as the body of an async function in the top frame's main world and waits for
  // it. Use `return await ...` to wait for a promise.
  ScriptOutcome run_js(Window* window, const std::string& body,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // As run_js, failing the test unless the script resolves.
  nlohmann::json eval_js(Window* window, const std::string& body);

  // Iterates the main loop until `done` holds; false (and a test failure) on timeout.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20),
                 const std::string& what = "condition");
  // Iterates the main loop for `duration`, for checks that something does NOT happen.
  void spin_for(std::chrono::milliseconds duration);

  const AppHandle& app() const { return m_app->handle(); }

 private:
  std::optional<App> m_app;
};

// The folder the build puts the web-process extension in.
std::string test_extension_directory();

}  // namespace webapp::testing
