#pragma once
// The product in a real window: the real configuration, dispatcher and setup step, with
// stand-in child programs on PATH, a stand-in speech service and a private TMPDIR, so tests
// can see exactly which processes a call started, what reached the speech service and which
// files it wrote.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/speech_service_stand_in.hpp"
#include "tests/support/webview_test.hpp"

namespace kelvo::testing {

namespace fs = std::filesystem;

class ProductTest : public webapp::testing::WebViewTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Changes the product's configuration before the application is built from it, for a
  // variant such as other embedded pages.
  virtual void adjust_configuration(webapp::AppConfig&) {}

  // The window "main" that the setup step created.
  webapp::Window* main_window();
  // Shows an empty page at `url` (its origin, without network) in `window`.
  void show_page(webapp::Window* window, const std::string& url, const std::string& body = "");

  // Invokes `command` with `args` (JavaScript source) through the page-side API:
  // {"ok": answer} or {"error": message}.
  nlohmann::json invoke(webapp::Window* window, const std::string& command,
                        const std::string& args = "{}");

  // Programs the stand-ins recorded, one line each: "name arg1 arg2 ...".
  std::vector<std::string> program_runs() const;
  // The speech service that SPEECHD_ADDRESS points at, and what reached it so far.
  webapp::testing::SpeechServiceStandIn& speech_service() { return *m_speech; }
  std::vector<webapp::testing::SpeechRequest> speech_requests() const {
    return m_speech->requests();
  }
  const fs::path& temp_dir() const { return m_temp; }
  // Where the update download writes ($TMPDIR/kelvo-update).
  fs::path scratch_dir() const { return m_temp / "kelvo-update"; }

 private:
  fs::path m_temp;
  fs::path m_log;
  std::unique_ptr<webapp::testing::SpeechServiceStandIn> m_speech;
  std::string m_saved_path;
  std::string m_saved_tmpdir;
};

}  // namespace kelvo::testing
