// Frames of another origin inside the window's page, placed as an attacker would: the page at
// https://127.0.0.1 embeds a frame from https://localhost, both real HTTPS from a loopback
// server, and the user's clicks are real button events sent to the window. Such a frame
// must not fill the download folder, write through a link planted there, take the window
// away, block it with dialogs, or open anything without the user's click; the page's own
// downloads, navigations and dialogs stay as they were.
//
// GLib reads the home folder and the desktop's handlers once per process, so main() gives
// this program a home of its own first: a download folder, and a handler for mailto:, ssh:
// and http(s) that only records the URL it was given.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/loopback_server.hpp"
#include "tests/support/pointer_click.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/stand_ins.hpp"
#include "tests/support/webview_test.hpp"
#include "webapp/gtk/app_runtime.hpp"

namespace webapp::testing {
namespace {

using namespace std::chrono_literals;

fs::path g_home;                            // made by run()
GObjectPtr<GTlsCertificate> g_certificate;  // the loopback server's, made by run()

fs::path download_folder() { return g_home / "Dl"; }
StandIns stand_ins() { return StandIns(g_home / "stand-ins"); }

// How long a refused navigation, download or dialog gets to show up anyway: refusals raise
// nothing a test can wait for.
constexpr auto kSettle = 1500ms;

// A folder's entries: name -> file bytes, "<dir>", or "-> target" for a symbolic link.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else {
      entries[name] = read_file(entry.path());
    }
  }
  return entries;
}

std::string body_bytes() {
  std::string bytes;
  for (int i = 0; i < 500; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

// A page that fills the window, so that a click at (40, 40) lands in it (or in the frame
// that fills it), running `script` when it loads.
std::string full_page(const std::string& script, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=utf-8><style>html,body{margin:0;height:100%}"
         "iframe{border:0;width:100vw;height:100vh;display:block}</style></head><body>" +
         body + "<script>" + script + "</script></body></html>";
}

// A loopback port that nothing listens on: one the system just gave out and took back.
unsigned closed_port() {
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
  unsigned port = 0;
  if (socket && g_socket_bind(socket, any_port, FALSE, nullptr)) {
    if (GSocketAddress* bound = g_socket_get_local_address(socket, nullptr)) {
      port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
    }
  }
  g_object_unref(any_port);
  g_object_unref(loopback);
  if (socket) g_object_unref(socket);
  return port;
}

// Script: runs `action` on the user's click anywhere in the document.
std::string on_click(const std::string& action) {
  return "document.addEventListener('click', (event) => { event.preventDefault(); " + action +
         " });";
}

class FrameTest : public WebViewTest {
 protected:
  void SetUp() override {
    std::error_code ignored;
    fs::remove_all(download_folder(), ignored);
    fs::create_directories(download_folder());
    fs::remove(stand_ins().log(), ignored);

    AppConfig config;
    config.identity = {"Frames-test", *SemVer::parse("1.0.0"), "org.example.frames"};
    config.asset_scheme = "webapptest";
    start_app(std::move(config));
    if (HasFatalFailure()) return;
    WebKitWebContext* context = runtime_of(app()).web_context();
    for (const char* host : {"127.0.0.1", "localhost"})
      webkit_web_context_allow_tls_certificate_for_host(context, g_certificate.get(), host);
    g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), this);
    m_server.add("/report", body_bytes(), "application/octet-stream");
    m_server.add_raw("/attachment",
                     "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Disposition: attachment; filename=\"attachment.bin\"\r\n"
                     "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    m_server.add("/landed", full_page("window.mark = 'landed';"));
  }

  void TearDown() override {
    if (m_torn_down) return;
    m_torn_down = true;
    if (m_window) g_signal_handlers_disconnect_by_data(m_window->webview(), this);
    g_signal_handlers_disconnect_by_data(runtime_of(app()).web_context(), this);
    // A download cut off with the application still ends afterwards, in the next test.
    for (const auto& download : m_downloads)
      g_signal_handlers_disconnect_by_data(download.get(), this);
    m_downloads.clear();
    m_window = nullptr;
    WebViewTest::TearDown();
  }

  // The panel: `body` and `script` at https://127.0.0.1:<port>/panel, marked so that a test
  // can tell it is still the document shown.
  void show_panel(const std::string& script, const std::string& body = "") {
    m_server.add("/panel", full_page("window.mark = 'panel'; " + script, body));
    if (!m_window) {
      // Dialogs are watched from the first page on: one shown by WebKit itself would block.
      m_window = open_window("main", PageSource::url("about:blank"));
      ASSERT_NE(m_window, nullptr);
      WebKitWebView* view = m_window->webview();
      g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog_cb), this);
      g_signal_connect(view, "print", G_CALLBACK(print_cb), this);
      g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    }
    webkit_web_view_load_uri(m_window->webview(), panel_url().c_str());
    wait_for_load(m_window);
    ASSERT_EQ(shown(), "panel");
  }

  // The panel filled by a frame of another origin that runs `script`. What the frame posts
  // to it becomes window.heard.
  void show_panel_with_frame(const std::string& script, const std::string& host = "localhost") {
    m_server.add("/frame", full_page(script));
    show_panel("addEventListener('message', (e) => { window.heard = e.data; });",
               "<iframe src='" + m_server.url("/frame", host) + "'></iframe>");
  }

  std::string panel_url() const { return m_server.url("/panel"); }
  std::string top_uri() const {
    const char* uri = webkit_web_view_get_uri(m_window->webview());
    return uri ? uri : "";
  }
  // The mark of the document in the window: "panel", "landed", or null for anything else.
  nlohmann::json shown() { return eval_js(m_window, "return window.mark || null;"); }

  void click_window() { click(GTK_WIDGET(m_window->webview()), 40, 40); }

  // The URLs the desktop's handler was started with.
  std::vector<std::string> handed_off() const {
    std::vector<std::string> uris;
    for (const auto& run : stand_ins().runs_of("url-handler")) {
      for (const auto& arg : run.args) uris.push_back(arg);
    }
    return uris;
  }

  bool wait_for_hand_offs(std::size_t count) {
    return run_until([&] { return handed_off().size() >= count; }, 20s, "the desktop's handler");
  }

  // Waits until every download that started has ended.
  bool wait_for_downloads(std::size_t at_least) {
    return run_until(
        [&] {
          if (m_started < at_least) return false;
          return m_ended == m_started;
        },
        30s, "the downloads to end");
  }

  static void download_started_cb(WebKitWebContext*, WebKitDownload* download,
                                  gpointer self) noexcept {
    auto* test = static_cast<FrameTest*>(self);
    ++test->m_started;
    test->m_downloads.push_back(ref(download));
    g_signal_connect(download, "finished", G_CALLBACK(download_finished_cb), self);
    g_signal_connect(download, "received-data", G_CALLBACK(received_data_cb), self);
  }
  static void download_finished_cb(WebKitDownload*, gpointer self) noexcept {
    ++static_cast<FrameTest*>(self)->m_ended;
  }
  static void received_data_cb(WebKitDownload*, guint64, gpointer self) noexcept {
    static_cast<FrameTest*>(self)->m_receiving = true;
  }
  static gboolean script_dialog_cb(WebKitWebView*, WebKitScriptDialog* dialog,
                                   gpointer self) noexcept {
    static_cast<FrameTest*>(self)->m_dialogs.push_back(webkit_script_dialog_get_message(dialog));
    return TRUE;  // answered: closed at once
  }
  static gboolean print_cb(WebKitWebView*, WebKitPrintOperation*, gpointer self) noexcept {
    static_cast<FrameTest*>(self)->m_dialogs.push_back("<print>");
    return TRUE;
  }
  // Runs after the guard's own handler, so only for the navigations that it let through.
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && std::strstr(uri, "/report?")) ++static_cast<FrameTest*>(self)->m_report_links;
    return FALSE;
  }

  LoopbackServer m_server{g_certificate.get()};
  Window* m_window = nullptr;
  std::vector<GObjectPtr<WebKitDownload>> m_downloads;  // every one that started
  std::size_t m_started = 0;
  std::size_t m_ended = 0;
  std::size_t m_report_links = 0;  // navigations to /report?… the window was asked about
  bool m_receiving = false;
  std::vector<std::string> m_dialogs;
  bool m_torn_down = false;
};

// --- Downloads a frame starts -----------------------------------------------------------

struct DownloadCase {
  const char* name;
  std::string start;  // script that starts the download(s)
  friend void PrintTo(const DownloadCase& row, std::ostream* out) { *out << row.name; }
};

const std::string kAnchorDownload =
    "const a = document.createElement('a'); a.href = '/report'; a.download = 'report.bin';"
    "document.body.appendChild(a); a.click();";

const DownloadCase kDownloadWays[] = {
    {"AnchorWithDownload", kAnchorDownload},
    {"Navigation", "location.href = '/attachment';"},
    {"ChildFrame",
     "const f = document.createElement('iframe'); f.src = '/attachment';"
     "document.body.appendChild(f);"},
    {"Blob",
     "const a = document.createElement('a'); a.download = 'made.txt';"
     "a.href = URL.createObjectURL(new Blob(['made by the frame']));"
     "document.body.appendChild(a); a.click();"},
};

class FrameDownloadTest : public FrameTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(FrameDownloadTest, WithoutAGestureIsCancelledBeforeAFileIsMade) {
  show_panel_with_frame(GetParam().start);
  ASSERT_TRUE(wait_for_downloads(1));
  spin_for(500ms);
  EXPECT_EQ(m_ended, m_started);
  EXPECT_EQ(listing(download_folder()), (std::map<std::string, std::string>{}));
}

TEST_P(FrameDownloadTest, OnAClickInTheFrameIsSaved) {
  show_panel_with_frame(on_click(GetParam().start));
  click_window();
  ASSERT_TRUE(wait_for_downloads(1));
  const auto saved = listing(download_folder());
  ASSERT_EQ(saved.size(), 1u) << ::testing::PrintToString(saved);
  EXPECT_NE(saved.begin()->second, "<dir>");
}

INSTANTIATE_TEST_SUITE_P(Ways, FrameDownloadTest, ::testing::ValuesIn(kDownloadWays),
                         row_name<DownloadCase>);

// The page's own downloads need no gesture.
TEST_F(FrameTest, ThePagesOwnDownloadNeedsNoGesture) {
  show_panel(kAnchorDownload);
  ASSERT_TRUE(wait_for_downloads(1));
  EXPECT_EQ(listing(download_folder()),
            (std::map<std::string, std::string>{{"report.bin", body_bytes()}}));
}

// --- Where the body is written -----------------------------------------------------------

struct PlantedCase {
  const char* name;
  std::string link_name;  // planted in the download folder, pointing at the victim
  std::string saved_as;   // the name the download gets
  friend void PrintTo(const PlantedCase& row, std::ostream* out) { *out << row.name; }
};

class PlantedLinkTest : public FrameTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLinkTest, NothingIsWrittenThroughIt) {
  const auto& row = GetParam();
  const fs::path victim = g_home / "victim-rc";
  write_file(victim, "the user's own settings\n");
  const fs::path missing = g_home / "never-made";
  fs::create_symlink(victim, download_folder() / row.link_name);
  fs::create_symlink(missing, download_folder() / ("dangling-" + row.link_name));
  show_panel(
      "for (const name of ['link.txt', 'dangling-link.txt']) {"
      "  const a = document.createElement('a'); a.href = '/report'; a.download = name;"
      "  document.body.appendChild(a); setTimeout(() => a.click(), name.length * 20); }");
  ASSERT_TRUE(wait_for_downloads(2));
  EXPECT_EQ(read_file(victim), "the user's own settings\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
  const std::map<std::string, std::string> expected = {
      {row.link_name, "-> " + victim.string()},
      {"dangling-" + row.link_name, "-> " + missing.string()},
      {row.saved_as, body_bytes()},
      {"dangling-" + row.saved_as, body_bytes()}};
  EXPECT_EQ(listing(download_folder()), expected);
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedLinkTest,
                         ::testing::Values(
                             // WebKit's own name for the body while it is written.
                             PlantedCase{"AtThePartialFile", "link.txt.wkdownload", "link.txt"},
                             PlantedCase{"AtTheName", "link.txt", "link (1).txt"}),
                         row_name<PlantedCase>);

class LongNameTest : public FrameTest, public ::testing::WithParamInterface<std::size_t> {};

// The longest names a file system takes are saved as they are.
TEST_P(LongNameTest, IsSavedUnderThatName) {
  const std::string name = std::string(GetParam() - 4, 'n') + ".bin";
  show_panel("const a = document.createElement('a'); a.href = '/report'; a.download = '" + name +
             "'; document.body.appendChild(a); a.click();");
  ASSERT_TRUE(wait_for_downloads(1));
  EXPECT_EQ(listing(download_folder()), (std::map<std::string, std::string>{{name, body_bytes()}}));
}

INSTANTIATE_TEST_SUITE_P(Bytes, LongNameTest, ::testing::Values(245, 250, 255));

// A download that is still running when the application goes leaves nothing behind.
TEST_F(FrameTest, ADownloadThatNeverEndsLeavesNothingWhenTheApplicationGoes) {
  m_server.add_raw("/endless",
                   "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Length: 100000000\r\nConnection: close\r\n\r\n" +
                       std::string(70000, 'x'),
                   true);
  show_panel(
      "const a = document.createElement('a'); a.href = '/endless'; a.download = 'big.bin';"
      "document.body.appendChild(a); a.click();");
  ASSERT_TRUE(run_until([&] { return m_receiving; }, 20s, "the body's first bytes"));
  // Meanwhile nothing of it is in the folder under a name of its own.
  for (const auto& [name, content] : listing(download_folder()))
    EXPECT_EQ(content, "<dir>") << name;
  TearDown();
  // What the application's end left running ends within a few turns of the main loop.
  run_until([&] { return listing(download_folder()).empty(); }, 10s,
            "the download folder to be empty once the application went");
  EXPECT_EQ(listing(download_folder()), (std::map<std::string, std::string>{}));
}

// --- The window's top document ---------------------------------------------------------

struct TakeOverCase {
  const char* name;
  std::string frame;     // the frame's whole script
  std::string hand_off;  // what goes to the user's browser instead, if anything
  std::string frame_host = "localhost";
  friend void PrintTo(const TakeOverCase& row, std::ostream* out) { *out << row.name; }
};

class TakeOverTest : public FrameTest, public ::testing::WithParamInterface<TakeOverCase> {};

// After a click in the frame, whatever it does to the top, the panel stays.
TEST_P(TakeOverTest, AFrameOfAnotherOriginCannotReplaceThePanel) {
  const auto& row = GetParam();
  m_server.add("/phish", full_page("window.mark = 'phish';"));
  const std::string phish = m_server.url("/phish", "localhost");
  const auto filled = [&](std::string text) {
    for (std::size_t at; (at = text.find("PHISH")) != std::string::npos;)
      text.replace(at, 5, phish);
    for (std::size_t at; (at = text.find("PANELORIGIN")) != std::string::npos;)
      text.replace(at, 11, m_server.url(""));
    for (std::size_t at; (at = text.find("CLOSEDPORT")) != std::string::npos;)
      text.replace(at, 10, std::to_string(closed_port()));
    return text;
  };
  show_panel_with_frame(filled(row.frame), row.frame_host);
  click_window();
  if (!row.hand_off.empty()) {
    ASSERT_TRUE(wait_for_hand_offs(1));
  }
  spin_for(kSettle);
  EXPECT_EQ(top_uri(), panel_url());
  EXPECT_EQ(shown(), "panel");
  EXPECT_EQ(handed_off(), row.hand_off.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{filled(row.hand_off)});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TakeOverTest,
    ::testing::Values(
        TakeOverCase{"SetsTheTopLocation", on_click("top.location = 'PHISH';"), "PHISH"},
        TakeOverCase{"SetsTheTopLocationToThePanelsOrigin",
                     on_click("top.location = 'PANELORIGIN/phish';"), "PANELORIGIN/phish"},
        TakeOverCase{"WithholdsItsAddress",
                     "const m = document.createElement('meta'); m.name = 'referrer';"
                     "m.content = 'no-referrer'; document.head.appendChild(m);" +
                         on_click("top.location = 'PHISH';"),
                     "PHISH"},
        TakeOverCase{"LinkWithTargetTop",
                     "const a = document.createElement('a'); a.href = 'PHISH';"
                     "a.target = '_top'; a.textContent = 'go';"
                     "a.style = 'display:block;height:100vh'; document.body.appendChild(a);",
                     "PHISH"},
        TakeOverCase{"PostsAFormToTheTop",
                     "const f = document.createElement('form'); f.method = 'post';"
                     "f.action = 'PHISH'; f.target = '_top'; document.body.appendChild(f);" +
                         on_click("f.submit();"),
                     ""},
        TakeOverCase{"SendsItToAnAddressThatDoesNotAnswer",
                     on_click("top.location = 'https://127.0.0.1:CLOSEDPORT/';"), ""},
        TakeOverCase{"FromAFrameInsideTheFrame",
                     "const f = document.createElement('iframe');"
                     "f.srcdoc = \"<body style='margin:0;height:100vh' "
                     "onclick='top.location=&quot;PHISH&quot;'>\";"
                     "f.style = 'border:0;width:100vw;height:100vh;display:block';"
                     "document.body.appendChild(f);",
                     "PHISH"}),
    row_name<TakeOverCase>);

// The panel's own navigations go on as before: a link the user clicks, its own script, a
// sign-in that passes through pages of other origins, and a frame of its own origin.
struct OwnNavigationCase {
  const char* name;
  std::string panel_script;
  std::string frame_script;  // in a frame of the panel's origin filling the window, if any
  friend void PrintTo(const OwnNavigationCase& row, std::ostream* out) { *out << row.name; }
};

class OwnNavigationTest : public FrameTest,
                          public ::testing::WithParamInterface<OwnNavigationCase> {};

TEST_P(OwnNavigationTest, StillNavigatesTheWindow) {
  const auto& row = GetParam();
  // The sign-in: the panel's origin sends the window to another origin, which sends it back.
  const std::string landed = m_server.url("/landed");
  m_server.add_raw("/login",
                   "HTTP/1.1 302 Found\r\nLocation: " + m_server.url("/idp", "localhost") +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  m_server.add("/idp", full_page(on_click("location.href = '" + landed + "';")));
  const auto filled = [&](std::string text) {
    for (std::size_t at; (at = text.find("LANDED")) != std::string::npos;)
      text.replace(at, 6, landed);
    for (std::size_t at; (at = text.find("OTHER")) != std::string::npos;)
      text.replace(at, 5, m_server.url("/landed", "localhost"));
    return text;
  };
  m_server.add("/own-frame", full_page(filled(row.frame_script)));
  const std::string panel = filled(row.panel_script);
  show_panel(panel, row.frame_script.empty()
                        ? ""
                        : "<iframe src='" + m_server.url("/own-frame") + "'></iframe>");
  click_window();
  if (row.panel_script.find("/login") != std::string::npos) {
    // On the sign-in page, the user clicks again.
    ASSERT_TRUE(run_until([&] { return top_uri().find("/idp") != std::string::npos; }, 20s,
                          "the sign-in page"));
    wait_for_load(m_window);
    click_window();
  }
  ASSERT_TRUE(run_until([&] { return top_uri().find("/landed") != std::string::npos; }, 20s,
                        "the window to navigate"));
  wait_for_load(m_window);
  EXPECT_EQ(shown(), "landed");
  EXPECT_EQ(handed_off(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OwnNavigationTest,
    ::testing::Values(
        OwnNavigationCase{"ALinkTheUserClicks",
                          "const a = document.createElement('a'); a.href = 'OTHER';"
                          "a.style = 'display:block;height:100vh'; document.body.appendChild(a);",
                          ""},
        OwnNavigationCase{"ItsOwnScript", "setTimeout(() => { location.href = 'OTHER'; }, 50);",
                          ""},
        OwnNavigationCase{"ASignInThroughOtherOrigins", on_click("location.href = '/login';"), ""},
        OwnNavigationCase{"AFrameOfItsOwnOrigin", "", on_click("top.location = 'LANDED';")}),
    row_name<OwnNavigationCase>);

// --- Dialogs ------------------------------------------------------------------------------

struct DialogCase {
  const char* name;
  std::string call;       // script in the frame; its value is posted to the panel
  nlohmann::json answer;  // what the frame's call returned
  friend void PrintTo(const DialogCase& row, std::ostream* out) { *out << row.name; }
};

class ForeignDialogTest : public FrameTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(ForeignDialogTest, IsDismissedWithoutShowing) {
  show_panel_with_frame("let answer; try { answer = (() => { " + GetParam().call +
                        " })(); } catch (e) { answer = 'threw ' + e; }"
                        "parent.postMessage(answer === undefined ? 'undefined' : answer, '*');");
  // The panel listens from the start: its script runs before the frame's.
  const auto heard = eval_js(m_window, R"(
    if (window.heard === undefined) {
      await new Promise((resolve) => {
        const t = setInterval(() => { if (window.heard !== undefined) { clearInterval(t); resolve(); } }, 10);
      });
    }
    return window.heard;)");
  EXPECT_EQ(heard, GetParam().answer);
  spin_for(500ms);
  EXPECT_EQ(m_dialogs, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ForeignDialogTest,
    ::testing::Values(
        DialogCase{"Alert", "return alert('Session expired, sign in again');", "undefined"},
        DialogCase{"Confirm", "return confirm('Sign in again?');", false},
        DialogCase{"Prompt", "return prompt('Password', '');", nullptr},
        DialogCase{"Print", "return print();", "undefined"},
        DialogCase{"PutBackByDelete", "delete window.alert; return alert('again');", "undefined"},
        DialogCase{"FromABlankChild",
                   "const f = document.createElement('iframe'); document.body.appendChild(f);"
                   "return f.contentWindow.confirm('from a child');",
                   false}),
    row_name<DialogCase>);

// The panel's own dialogs, and those of a frame of its origin, still show.
TEST_F(FrameTest, DialogsOfThePanelsOriginStillShow) {
  m_server.add("/own-frame", full_page("alert('from its own frame');"));
  show_panel("window.heard = null; alert('from the panel');",
             "<iframe src='" + m_server.url("/own-frame") + "'></iframe>");
  ASSERT_TRUE(run_until([&] { return m_dialogs.size() >= 2; }, 20s, "the dialogs"));
  EXPECT_EQ(m_dialogs, (std::vector<std::string>{"from the panel", "from its own frame"}));
}

// --- Other schemes and new windows ------------------------------------------------------

struct HandOffCase {
  const char* name;
  std::string panel_script;  // empty: the panel is filled by a frame of another origin
  std::string frame_script;
  bool click = true;
  std::vector<std::string> expected;  // what the desktop's handler gets
  friend void PrintTo(const HandOffCase& row, std::ostream* out) { *out << row.name; }
};

std::string link_filling(const std::string& href, const std::string& target = "") {
  return "const a = document.createElement('a'); a.href = '" + href + "';" +
         (target.empty() ? "" : "a.target = '" + target + "';") +
         "a.style = 'display:block;height:100vh'; document.body.appendChild(a);";
}

class HandOffTest : public FrameTest, public ::testing::WithParamInterface<HandOffCase> {};

TEST_P(HandOffTest, GoesToTheDesktopAndThePanelStays) {
  const auto& row = GetParam();
  if (row.panel_script.empty()) {
    show_panel_with_frame(row.frame_script);
  } else {
    show_panel(row.panel_script);
  }
  if (row.click) click_window();
  if (!row.expected.empty()) {
    ASSERT_TRUE(wait_for_hand_offs(row.expected.size()));
  }
  spin_for(kSettle);
  EXPECT_EQ(handed_off(), row.expected);
  EXPECT_EQ(top_uri(), panel_url());
  EXPECT_EQ(shown(), "panel");
}

const std::string kMail = "mailto:someone@example.org?subject=Hello";
const std::string kShell = "ssh://someone@host.example";
const std::string kPage = "https://example.org/page";

INSTANTIATE_TEST_SUITE_P(
    Requests, HandOffTest,
    ::testing::Values(
        HandOffCase{"MailLinkInThePanel", link_filling(kMail), "", true, {kMail}},
        HandOffCase{"ShellLinkInAFrame", "", link_filling(kShell), true, {kShell}},
        HandOffCase{
            "MailLinkInAFrameTargetingTheTop", "", link_filling(kMail, "_top"), true, {kMail}},
        HandOffCase{"NewWindowLink", link_filling(kPage, "_blank"), "", true, {kPage}},
        HandOffCase{
            "WindowOpenInAFrame", "", on_click("window.open('" + kPage + "');"), true, {kPage}},
        HandOffCase{"HundredsOfWindowOpensOnOneClick",
                    "",
                    on_click("for (let i = 0; i < 300; ++i) window.open('" + kPage + "?' + i);"),
                    true,
                    {kPage + "?0"}},
        HandOffCase{"MailWithoutAClick",
                    "setTimeout(() => { location.href = '" + kMail + "'; }, 50);",
                    "",
                    false,
                    {}},
        HandOffCase{"WindowOpenWithoutAClick", "", "window.open('" + kPage + "');", false, {}},
        HandOffCase{
            "FileLinkOnAClick", link_filling("file:///etc/passwd", "_blank"), "", true, {}}),
    row_name<HandOffCase>);

// --- Bad input ----------------------------------------------------------------------------

// The longest the main loop went without running, measured by a 10 ms timer.
class StallMeter {
 public:
  StallMeter() {
    m_last = g_get_monotonic_time();
    m_timer = g_timeout_add(10, tick_cb, this);
  }
  ~StallMeter() { g_source_remove(m_timer); }
  gint64 longest_ms() const { return m_longest / 1000; }

 private:
  static gboolean tick_cb(gpointer self) noexcept {
    auto* meter = static_cast<StallMeter*>(self);
    const gint64 now = g_get_monotonic_time();
    meter->m_longest = std::max(meter->m_longest, now - meter->m_last);
    meter->m_last = now;
    return G_SOURCE_CONTINUE;
  }
  guint m_timer = 0;
  gint64 m_last = 0;
  gint64 m_longest = 0;
};

// A frame that reloads itself as fast as it can, each time trying a hundred downloads and two
// hundred new windows: nothing is saved or opened and the window keeps answering. WebKitGTK
// 2.54 ignores a document's navigations past 200 in 10 s (download links count, window.open
// does not), so each load stays well below that: past it, the frame's own reload is dropped
// and the loop ends at its first load. The last load does not reload, so that its last link
// becomes a download for the guard to refuse.
TEST_F(FrameTest, AFrameThatLoopsOnDownloadsAndWindowsChangesNothing) {
  constexpr int kLoads = 40;
  constexpr int kLinksPerLoad = 100;
  m_server.add("/loop", full_page("const links = " + std::to_string(kLinksPerLoad) +
                                  ", last = " + std::to_string(kLoads) +
                                  "; for (let i = 0; i < links; ++i) {"
                                  "  const a = document.createElement('a');"
                                  "  a.href = '/report?' + i; a.download = 'r' + i + '.bin';"
                                  "  document.body.appendChild(a); a.click(); }"
                                  "let opened = 0;"
                                  "for (let i = 0; i < 200; ++i) {"
                                  "  if (window.open('https://example.org/' + i)) ++opened; }"
                                  "const n = Number(location.search.slice(1)) || 0;"
                                  "parent.postMessage({n, opened}, '*');"
                                  "if (n < last) location.replace('/loop?' + (n + 1));"));
  StallMeter meter;
  show_panel(
      "window.loads = 0; window.opened = 0; addEventListener('message', (e) => {"
      "  window.loads = e.data.n; window.opened += e.data.opened; });",
      "<iframe src='" + m_server.url("/loop", "localhost") + "'></iframe>");
  nlohmann::json loads;
  const bool looped = run_until(
      [&] {
        loads = eval_js(m_window, "return window.loads;");
        return loads == kLoads;
      },
      60s, "the frame's last load");
  ASSERT_TRUE(looped) << "the frame's loop ended at load " << loads << " of " << kLoads;
  ASSERT_TRUE(wait_for_downloads(1));
  spin_for(kSettle);
  EXPECT_EQ(shown(), "panel");
  EXPECT_EQ(listing(download_folder()), (std::map<std::string, std::string>{}));
  EXPECT_EQ(handed_off(), std::vector<std::string>{});
  EXPECT_EQ(eval_js(m_window, "return window.opened;"), 0) << "window.open answered a window";
  // Every load's links reached the window, not only the first load's.
  EXPECT_GE(m_report_links, std::size_t{kLoads} * kLinksPerLoad);
  // A generous bound, for a loaded machine; the figures themselves go to the log.
  std::printf("longest main-loop stall: %lld ms over %zu links and %zu downloads asked for\n",
              static_cast<long long>(meter.longest_ms()), m_report_links, m_started);
  EXPECT_LT(meter.longest_ms(), 2000);
}

// Hundreds of downloads, one after another, from a frame that was never clicked: each is
// cancelled before a file is made, and the window keeps answering.
TEST_F(FrameTest, HundredsOfDownloadsFromAFrameLeaveNoFile) {
  StallMeter meter;
  show_panel_with_frame(
      "let n = 0; const t = setInterval(() => {"
      "  const a = document.createElement('a'); a.href = '/report?' + n;"
      "  a.download = 'r' + n + '.bin'; document.body.appendChild(a); a.click();"
      "  if (++n === 300) { clearInterval(t); parent.postMessage('done', '*'); } }, 5);");
  ASSERT_TRUE(run_until([&] { return eval_js(m_window, "return window.heard || null;") == "done"; },
                        60s, "the frame's last download"));
  ASSERT_TRUE(wait_for_downloads(1));
  spin_for(500ms);
  EXPECT_EQ(shown(), "panel");
  EXPECT_EQ(listing(download_folder()), (std::map<std::string, std::string>{}));
  std::printf("longest main-loop stall: %lld ms over %zu downloads refused\n",
              static_cast<long long>(meter.longest_ms()), m_started);
  EXPECT_GT(m_started, 100u);
  EXPECT_LT(meter.longest_ms(), 2000);
}

// The home folder must be set before GTK or GLib first reads it.
int run(int argc, char** argv) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/webapp-frames-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  g_home = pattern;
  setenv("HOME", g_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_home / ".local/share").c_str(), 1);
  fs::create_directories(g_home / ".config");
  fs::create_directories(g_home / ".local/share/applications");
  write_file(g_home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");

  // The desktop's handler for the schemes the tests hand off: it records and opens nothing.
  const StandIns handlers = stand_ins();
  handlers.install("url-handler");
  const std::string schemes[] = {"mailto", "ssh", "http", "https"};
  std::string mime_types;
  std::string defaults = "[Default Applications]\n";
  for (const auto& scheme : schemes) {
    mime_types += "x-scheme-handler/" + scheme + ";";
    defaults += "x-scheme-handler/" + scheme + "=recording-handler.desktop\n";
  }
  write_file(g_home / ".local/share/applications/recording-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Recording handler\nExec=" +
                 (handlers.bin() / "url-handler").string() + " %u\nMimeType=" + mime_types +
                 "\nNoDisplay=true\n");
  write_file(g_home / ".config/mimeapps.list", defaults);

  int status = 1;
  try {
    g_certificate = adopt(loopback_certificate(g_home.string()));
    status = run_real_window_tests(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  g_certificate.reset();
  std::error_code ignored;
  fs::remove_all(g_home, ignored);
  return status;
}

}  // namespace
}  // namespace webapp::testing

int main(int argc, char** argv) { return webapp::testing::run(argc, argv); }
