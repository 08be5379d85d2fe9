/*
 * Sets up and tears down the surroundings of each bridge test, drives the page by script, and
 * reads back what the page asked for. Tests load a document that carries the harness, send it
 * messages through post(), and call settle() before counting, because a delivered message may
 * still have a command waiting for its answer. Results come from two records: the program log,
 * read by runs_of(), and the speech service's requests, filtered by cancels() and messages().
 * ConsoleCaptureTest wraps the same steps in a redirect of stderr, which has to surround the base
 * setup and teardown.
 */
#include "tests/bridge/bridge_fixture.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "commands/speech.hpp"
#include "webapp/base/system_error.hpp"

namespace kelvo::testing {

using webapp::testing::LoopbackServer;
using webapp::testing::ProgramRun;
using webapp::testing::StandIns;

void BridgeTest::SetUp() {
  ProductTest::SetUp();
  // A fatal assertion in ProductTest::SetUp only returns from that function, so the failure has to
  // be checked here before its results are used.
  if (HasFatalFailure()) return;
  // ProductTest's own stand-ins print one line per run, which hides empty arguments and
  // exact bytes; these record the argument vector itself. PATH is read at each start, so
  // changing it after the setup step is enough. ProductTest puts the old PATH back.
  m_programs.emplace(temp_dir() / "argv");
  m_programs->install_real_which();
  if (client_installed()) m_programs->install("spd-say");
  setenv("PATH", m_programs->bin().c_str(), 1);
  // tts_available probes once per process. Asking here, and forgetting the run, gives every
  // test the same record whichever test the process runs first.
  ASSERT_EQ(commands::tts_available(), client_installed());
  // From the second test in a process on, the cached answer may mean that no probe ran and no log
  // exists; remove() then just returns false.
  std::filesystem::remove(m_programs->log());
  m_server = std::make_unique<LoopbackServer>();
}

void BridgeTest::TearDown() {
  ProductTest::TearDown();
  m_server.reset();
}

std::string BridgeTest::harness_js() {
  // Most console names are in both lists, such as 'log'. The second wrapper replaces the first
  // without calling it, so one console.log still adds one entry.
  return R"JS(
window.t = (function () {
  const t = {pongs: [], pongTargets: [], consoleCalls: [], errors: [], rejections: [],
             reports: [], markersSeen: 0, markersSent: 0};
  // Nothing may reach the console from the bridge: every method records instead.
  const names = ['log', 'info', 'warn', 'error', 'debug', 'trace', 'dir', 'dirxml', 'table',
                 'assert', 'count', 'group', 'groupCollapsed', 'groupEnd', 'time', 'timeEnd',
                 'timeLog', 'profile', 'profileEnd'].concat(Object.getOwnPropertyNames(console));
  for (const name of names) {
    if (typeof console[name] === 'function') {
      console[name] = function () { t.consoleCalls.push(name); };
    }
  }
  window.onerror = function (message) { t.errors.push(String(message)); };
  addEventListener('unhandledrejection', function (e) { t.rejections.push(String(e.reason)); });
  addEventListener('message', function (e) {
    // Tests send data whose fields throw when read; that is for the bridge to survive.
    let d, type;
    try {
      d = e.data;
      type = d && typeof d === 'object' ? d.type : undefined;
    } catch (error) {
      return;
    }
    if (type === 'kelvo.tts.pong') t.pongs.push({origin: e.origin, self: e.source === window});
    if (type === 'test.marker') t.markersSeen = d.n;
    if (type === 'test.report') t.reports.push(d);
  });
  t.sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  t.waitFor = async function (done, ms) {
    const end = Date.now() + ms;
    while (!done()) {
      if (Date.now() > end) return false;
      await t.sleep(5);
    }
    return true;
  };
  // Messages from one window arrive in the order they were posted: once the marker is seen,
  // the bridge has handled `message` and made its command call, if any.
  t.post = async function (message) {
    const n = ++t.markersSent;
    window.postMessage(message, '*');
    window.postMessage({type: 'test.marker', n: n}, '*');
    return t.waitFor(function () { return t.markersSeen >= n; }, 5000);
  };
  // Records the target origin of every pong the bridge posts to this window. Only where the
  // page has no same-origin frames: a frame calling this wrapper would post as the top.
  t.recordPongTargets = function () {
    const post = window.postMessage;
    window.postMessage = function (message, target) {
      if (message && message.type === 'kelvo.tts.pong') t.pongTargets.push(target);
      return post.apply(this, arguments);
    };
  };
  return t;
})();
)JS";
}

std::string BridgeTest::panel_html(const std::string& body) {
  // The harness sits in the head, so scripts in `body` can already use `t`. `body` goes in
  // unescaped and must be finished HTML.
  return "<!doctype html><html><head><meta charset=\"utf-8\"><script>" + harness_js() +
         "</script></head><body>" + body + "</body></html>";
}

void BridgeTest::show_panel(const std::string& url, const std::string& body) {
  load_html(main_window(), panel_html(body), url);
}

nlohmann::json BridgeTest::page(const std::string& body) { return eval_js(main_window(), body); }

void BridgeTest::post(const std::string& message) {
  // `message` is pasted in as source, so a string needs its own quotes. A timeout gives false and
  // is a non-fatal failure: the test goes on.
  EXPECT_EQ(page("return await t.post(" + message + ");"), true) << "not delivered: " << message;
}

bool BridgeTest::ping_and_wait_for_pong() {
  // Pongs add up over the life of a page. With one already recorded, the wait below needs a length
  // above 1, so an old pong can't pass for the new one.
  const auto before = page("return t.pongs.length;").get<int>();
  post("{type: 'kelvo.tts.ping'}");
  return page("return await t.waitFor(() => t.pongs.length > " + std::to_string(before) +
              ", 5000);") == true;
}

void BridgeTest::settle() {
  // A refused call counts as an answer too, so the catch lets this work on pages where the policy
  // rejects the command.
  page("try { await window.__KELVO__.invoke('tts_available', {}); } catch (e) {} return null;");
}

std::vector<ProgramRun> BridgeTest::runs_of(const std::string& program) const {
  return m_programs->runs_of(program);
}

std::size_t BridgeTest::probe_runs() const { return runs_of("which").size(); }

std::size_t BridgeTest::cancels() const {
  std::size_t count = 0;
  // One spoken text gives one cancel and one SPEAK, since speaking cancels first; a speak followed
  // by a stop gives two cancels.
  for (const auto& request : speech_requests())
    if (request == Request::cancel_self()) ++count;
  return count;
}

Requests BridgeTest::messages() const {
  Requests spoken;
  for (const auto& request : speech_requests()) {
    if (request.command == "SPEAK") spoken.push_back(request);
  }
  return spoken;
}

bool BridgeTest::wait_for_messages(std::size_t count) {
  // This is a lower bound, so extra messages pass too; compare messages() afterwards for the exact
  // list.
  return run_until([&] { return messages().size() >= count; }, std::chrono::seconds(10),
                   std::to_string(count) + " messages");
}

void ConsoleCaptureTest::SetUp() {
  // mkstemp writes the final name over the X's, so this must be a writable array, and the path is
  // valid only after the call.
  char pattern[] = "/tmp/kelvo-bridge-stderr-XXXXXX";
  webapp::UniqueFd capture(mkstemp(pattern));
  ASSERT_TRUE(capture) << webapp::system_error_text(errno);
  m_capture_path = pattern;
  // Text still buffered from before would otherwise land in the capture file.
  std::fflush(stderr);
  m_saved_stderr = webapp::UniqueFd(dup(STDERR_FILENO));
  ASSERT_TRUE(m_saved_stderr) << webapp::system_error_text(errno);
  // Descriptor 2 now refers to the file by itself, so closing `capture` at the end of this
  // function does not end the redirect.
  ASSERT_EQ(dup2(capture.get(), STDERR_FILENO), STDERR_FILENO);
  BridgeTest::SetUp();
  if (HasFatalFailure()) return;
  webkit_settings_set_enable_write_console_messages_to_stdout(
      webkit_web_view_get_settings(main_window()->webview()), TRUE);
}

void ConsoleCaptureTest::TearDown() {
  // The base teardown runs while stderr still points at the file, so what it prints is captured as
  // well.
  BridgeTest::TearDown();
  std::fflush(stderr);
  // TearDown also runs after a failed SetUp, when there may be no saved descriptor or no file.
  if (m_saved_stderr) dup2(m_saved_stderr.get(), STDERR_FILENO);
  m_saved_stderr.reset();
  if (m_capture_path.empty()) return;
  // Whatever else went there (GTK's and WebKit's warnings) is not lost.
  const std::string captured = webapp::testing::read_file(m_capture_path);
  std::fwrite(captured.data(), 1, captured.size(), stderr);
  std::remove(m_capture_path.c_str());
}

std::vector<std::string> ConsoleCaptureTest::console_messages() const {
  std::vector<std::string> messages;
  std::istringstream lines(webapp::testing::read_file(m_capture_path));
  for (std::string line; std::getline(lines, line);) {
    // "CONSOLE LOG text", after "source:line:column: " when the script has a source.
    if (line.find("CONSOLE ") != std::string::npos) messages.push_back(line);
  }
  return messages;
}

Request speaking(const std::string& text, const std::string& rate, const std::string& lang) {
  // The order changes here from text, rate, lang to rate, lang, text. All three are strings, so
  // the compiler would not notice a swap.
  return Request::speak(rate, lang, text);
}

int run_bridge_tests(int argc, char** argv) {
  return webapp::testing::run_real_window_tests(argc, argv);
}

}  // namespace kelvo::testing
