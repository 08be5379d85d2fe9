#pragma once
// The real bridge in the product's window, with the real speech commands behind it. `which`
// hands over to the system's own, so whether speech exists is decided by whether the
// recording stand-in `spd-say` is on PATH; what the commands asked of the speech service is
// what the fixture's stand-in service recorded.
//
// Every page the fixture shows starts with a small harness (`window.t`) that records what the
// page can see of the bridge: pongs, console calls, errors thrown into the page and unhandled
// rejections.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/product_fixture.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/stand_ins.hpp"
#include "webapp/base/unique_fd.hpp"

namespace kelvo::testing {

using Args = std::vector<std::string>;
using Request = webapp::testing::SpeechRequest;
using Requests = std::vector<Request>;

// The panel's own origin, as the access policy allows it.
inline constexpr const char* kPanelUrl = "https://app.kelvo.app/app/wellbeing?standalone=1";

class BridgeTest : public ProductTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Whether `spd-say` is on PATH. The answer of tts_available is kept for the whole process,
  // so a test program has one or the other, never both.
  virtual bool client_installed() const { return true; }

  // The page-recording harness, as script text.
  static std::string harness_js();
  // A document whose first script is the harness, then `body`.
  static std::string panel_html(const std::string& body = "");
  // Shows panel_html(body) in the main window as if served from `url` (no network).
  void show_panel(const std::string& url = kPanelUrl, const std::string& body = "");
  // Runs script in the main window's top frame (see WebViewTest::eval_js).
  nlohmann::json page(const std::string& body);

  // Posts `message` (JavaScript source) from the page to itself and waits until the page has
  // received it, so that the bridge has handled it and made any command call it was going to.
  void post(const std::string& message);
  // A ping from the page; true when its pong came back.
  bool ping_and_wait_for_pong();
  // Waits until every command the page sent so far has been answered: commands run one at a
  // time in the order they were sent, so a call made now is answered after all of them.
  void settle();

  std::vector<webapp::testing::ProgramRun> runs_of(const std::string& program) const;
  // How often `which spd-say` ran in this test: once per tts_speak and tts_stop call. The
  // answer of tts_available is filled before the test starts (see SetUp).
  std::size_t probe_runs() const;
  // Of the requests that reached the speech service (speech_requests()), how many were
  // cancels; the others, the messages spoken.
  std::size_t cancels() const;
  Requests messages() const;
  // Waits for `count` messages to have reached the service.
  bool wait_for_messages(std::size_t count);

  webapp::testing::LoopbackServer& server() { return *m_server; }
  const webapp::testing::StandIns& programs() const { return *m_programs; }

 private:
  std::optional<webapp::testing::StandIns> m_programs;
  std::unique_ptr<webapp::testing::LoopbackServer> m_server;
};

// As BridgeTest, and what WebKit itself writes of the page's console. Asked to, WebKitGTK
// writes every console message ("... CONSOLE LOG ...") to the web process's standard error,
// which the web processes inherit from this one when they start; so this process's stderr
// points at a file from before the first one starts until the end of the test. That sees
// console calls the page harness cannot: calls through console functions taken before it
// wrapped them.
class ConsoleCaptureTest : public BridgeTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The console messages written so far, one line each.
  std::vector<std::string> console_messages() const;

 private:
  std::string m_capture_path;
  webapp::UniqueFd m_saved_stderr;
};

// Speaks "-r <rate> -l <lang> -- <text>", the way the bridge's defaults come out.
Request speaking(const std::string& text, const std::string& rate = "0",
                 const std::string& lang = "fa");

// Builds the GTK environment and runs the tests.
int run_bridge_tests(int argc, char** argv);

}  // namespace kelvo::testing
