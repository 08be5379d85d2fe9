// The application's own scheme in a real window. Its pages hold the application's command
// rights, so web content must not open them: not by navigating the window, not from a frame
// with a click, not as a frame or an image. The application's own load and the embedded
// pages' links keep working, and the embedded pages cannot read files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tests/support/loopback_server.hpp"
#include "tests/support/pointer_click.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/webview_test.hpp"
#include "webapp/core/access_policy.hpp"
#include "webapp/core/layer_commands.hpp"

namespace webapp::scheme_test {
extern const std::span<const webapp::EmbeddedAsset> scheme_pages;
}

namespace webapp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kScheme = "webapptest";
constexpr const char* kBuiltIn = "webapptest://localhost/index.html";
constexpr const char* kChosenUrl = "webapptest://localhost/anything?x#y";

// How long a refused navigation or load gets to show up anyway. Refusals raise no event a
// test can wait for.
constexpr auto kSettle = 1500ms;

bool is_app_url(const std::string& uri) { return uri.rfind(std::string(kScheme) + ":", 0) == 0; }
bool is_file_url(const std::string& uri) { return uri.rfind("file:", 0) == 0; }

// The embedded pages, in the window "main", may ask for the application's name; nothing
// else may call anything.
AppConfig scheme_config() {
  AppConfig config;
  config.identity = {"Test-app", *SemVer::parse("1.0.0"), "org.example.test"};
  config.page_api_global = "__TESTAPI__";
  config.asset_scheme = kScheme;
  config.assets.assign(scheme_test::scheme_pages.begin(), scheme_test::scheme_pages.end());
  AccessPolicy policy;
  policy.has_app_permissions = true;
  policy.allowed[std::string(layer_commands::kAppName)] = {
      Grant{std::nullopt, {*url::Glob::compile("main")}, {}}};
  config.access_policy = std::make_shared<const AccessPolicy>(std::move(policy));
  return config;
}

class AppSchemeTest : public WebViewTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/webapp-scheme-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_temp = pattern;
    start_app(scheme_config());
    m_window = open_window("main", PageSource::asset_path("index.html"));
    ASSERT_NE(m_window, nullptr);
    WebKitWebView* view = main_window()->webview();
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), this);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(resource_load_started_cb), this);
  }

  void TearDown() override {
    if (main_window()) g_signal_handlers_disconnect_by_data(main_window()->webview(), this);
    WebViewTest::TearDown();
    std::error_code ignored;
    fs::remove_all(m_temp, ignored);
  }

  Window* main_window() const { return m_window; }
  const fs::path& temp_dir() const { return m_temp; }

  // Shows `body` in the main window as the page /page of the loopback server, at 127.0.0.1,
  // as a link in an embedded page would, and forgets what was loaded until then.
  void show_foreign_page(const std::string& body, const std::string& path = "/page") {
    m_server.add(path, "<!doctype html><html><body>" + body + "</body></html>");
    load(m_server.url(path));
    EXPECT_EQ(top_uri(), m_server.url(path));
    m_committed.clear();
    m_requested.clear();
  }

  void load(const std::string& uri) {
    webkit_web_view_load_uri(main_window()->webview(), uri.c_str());
    wait_for_load(main_window());
  }

  std::string top_uri() {
    const char* uri = webkit_web_view_get_uri(main_window()->webview());
    return uri ? uri : "";
  }

  // Every document the window committed and every resource its pages asked for, since the
  // last page was shown, that match `which`.
  std::vector<std::string> committed(bool (*which)(const std::string&)) const {
    std::vector<std::string> found;
    std::copy_if(m_committed.begin(), m_committed.end(), std::back_inserter(found), which);
    return found;
  }
  std::vector<std::string> requested(bool (*which)(const std::string&)) const {
    std::vector<std::string> found;
    std::copy_if(m_requested.begin(), m_requested.end(), std::back_inserter(found), which);
    return found;
  }

  // The page may call commands: it runs as an embedded page.
  bool has_command_rights() {
    const auto answer =
        eval_js(main_window(), "try { return {ok: await __TESTAPI__.invoke('" +
                                   std::string(layer_commands::kAppName) +
                                   "')}; } catch (e) { return {error: String(e)}; }");
    return answer.contains("ok");
  }

  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<AppSchemeTest*>(self)->m_committed.push_back(uri ? uri : "");
  }
  static void resource_load_started_cb(WebKitWebView*, WebKitWebResource*,
                                       WebKitURIRequest* request, gpointer self) noexcept {
    const char* uri = webkit_uri_request_get_uri(request);
    static_cast<AppSchemeTest*>(self)->m_requested.push_back(uri ? uri : "");
  }

  fs::path m_temp;
  Window* m_window = nullptr;
  LoopbackServer m_server;
  std::vector<std::string> m_committed;
  std::vector<std::string> m_requested;
};

// --- The application's own pages -------------------------------------------------------------

TEST_F(AppSchemeTest, TheBuiltInPageLoadsAndItsLinksWork) {
  EXPECT_EQ(top_uri(), kBuiltIn);
  EXPECT_TRUE(has_command_rights());

  // A link to another embedded page.
  m_committed.clear();
  eval_js(main_window(), "document.getElementById('second').click(); return null;");
  ASSERT_TRUE(run_until([&] { return !committed(is_app_url).empty(); }, 20s, "the second page"));
  wait_for_load(main_window());
  EXPECT_EQ(top_uri(), "webapptest://localhost/second.html");
  EXPECT_EQ(eval_js(main_window(), "return document.title;"), "second");
  EXPECT_TRUE(has_command_rights());

  // And from there to the web.
  m_server.add("/landed", "<!doctype html><title>landed</title>");
  m_committed.clear();
  eval_js(main_window(), "location.href = '" + m_server.url("/landed") + "'; return null;");
  ASSERT_TRUE(run_until([&] { return !m_committed.empty(); }, 20s, "the web page"));
  wait_for_load(main_window());
  EXPECT_EQ(top_uri(), m_server.url("/landed"));
  EXPECT_EQ(eval_js(main_window(), "return document.title;"), "landed");
}

// --- A foreign top page, without a gesture ---------------------------------------------

struct TopPageCase {
  const char* name;
  std::string script;  // run by the foreign page itself as it loads
  friend void PrintTo(const TopPageCase& row, std::ostream* out) { *out << row.name; }
};

class ForeignTopPageTest : public AppSchemeTest,
                           public ::testing::WithParamInterface<TopPageCase> {};

TEST_P(ForeignTopPageTest, CannotOpenTheAppScheme) {
  // A response that sends the window on to the scheme.
  m_server.add_raw("/to-app", std::string("HTTP/1.1 302 Found\r\nLocation: ") + kChosenUrl +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  show_foreign_page("<form id=f action='" + std::string(kChosenUrl) + "'></form><script>" +
                    GetParam().script + "</script>");
  spin_for(kSettle);
  EXPECT_EQ(committed(is_app_url), std::vector<std::string>{});
  EXPECT_EQ(requested(is_app_url), std::vector<std::string>{});
  EXPECT_EQ(top_uri(), m_server.url("/page"));
  EXPECT_FALSE(has_command_rights());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ForeignTopPageTest,
    ::testing::Values(
        TopPageCase{"SetsTheLocation", std::string("location.href = '") + kChosenUrl + "';"},
        TopPageCase{"CapitalScheme", "location.href = 'WEBAPPTEST://localhost/anything?x#y';"},
        TopPageCase{"ClicksALink",
                    std::string("const a = document.createElement('a'); a.href = '") + kChosenUrl +
                        "'; document.body.appendChild(a); a.click();"},
        TopPageCase{"SubmitsAForm", "document.getElementById('f').submit();"},
        TopPageCase{"IsRedirected", "location.href = '/to-app';"}),
    row_name<TopPageCase>);

// --- A cross-origin frame, with one click ----------------------------------------------

TEST_F(AppSchemeTest, AFrameCannotSendTheWindowThereWithAClick) {
  // The frame fills the window and is all link, so a click anywhere follows it.
  const auto frame_page = [&](const std::string& path, const std::string& href) {
    m_server.add(path, "<!doctype html><body style='margin:0'><a href='" + href +
                           "' target='_top' style='display:block;height:100vh'>go</a></body>");
  };
  const auto framing = [&](const std::string& host) {
    return "<style>body{margin:0}iframe{border:0;width:100vw;height:100vh;display:block}</style>"
           "<iframe src='" +
           m_server.url("/frame", host) + "'></iframe>";
  };

  // The same click on a link to the web does navigate the window: the click counts. (Only a
  // frame of the page's own origin may send the window anywhere.)
  m_server.add("/landed", "<!doctype html><title>landed</title>");
  frame_page("/frame", m_server.url("/landed"));
  show_foreign_page(framing("127.0.0.1"));
  click(GTK_WIDGET(main_window()->webview()), 40, 40);
  ASSERT_TRUE(run_until([&] { return !m_committed.empty(); }, 20s, "the click to navigate"));
  wait_for_load(main_window());
  ASSERT_EQ(top_uri(), m_server.url("/landed"));

  frame_page("/frame", kChosenUrl);
  show_foreign_page(framing("localhost"));
  click(GTK_WIDGET(main_window()->webview()), 40, 40);
  spin_for(kSettle);
  EXPECT_EQ(committed(is_app_url), std::vector<std::string>{});
  EXPECT_EQ(requested(is_app_url), std::vector<std::string>{});
  EXPECT_EQ(top_uri(), m_server.url("/page"));
  EXPECT_FALSE(has_command_rights());
}

// --- Embedding the scheme's pages ------------------------------------------------------

TEST_F(AppSchemeTest, AForeignPageCannotEmbedItsPagesOrImages) {
  show_foreign_page(
      "<script>window.heard = []; addEventListener('message', (e) => heard.push(e.data));"
      "</script><iframe src='webapptest://localhost/index.html'></iframe>"
      "<img id=pixel src='webapptest://localhost/pixel.svg'>");
  // The image ends one way or the other; the frame's page would say it loaded.
  const auto image = eval_js(main_window(), R"(
    const img = document.getElementById('pixel');
    if (!img.complete) await new Promise((r) => { img.onload = r; img.onerror = r; });
    await new Promise((r) => setTimeout(r, 1000));
    return [img.naturalWidth, window.heard];)");
  EXPECT_EQ(image, nlohmann::json::parse("[0, []]"));
  EXPECT_EQ(requested(is_app_url), std::vector<std::string>{});
}

// --- The embedded pages and files ------------------------------------------------------

TEST_F(AppSchemeTest, TheEmbeddedPageCannotReachFiles) {
  const fs::path folder = temp_dir() / "files";
  fs::create_directories(folder);
  std::ofstream(folder / "pixel.svg")
      << "<svg xmlns='http://www.w3.org/2000/svg' width='3' height='3'/>";
  std::ofstream(folder / "page.html")
      << "<!doctype html><script>parent.postMessage('file page', '*');</script>";
  const std::string base = "file://" + folder.string();
  ASSERT_EQ(top_uri(), kBuiltIn);

  const auto outcome = eval_js(main_window(), R"(
    const base = )" + nlohmann::json(base).dump() +
                                                  R"(;
    const heard = [];
    addEventListener('message', (e) => heard.push(e.data));
    const img = document.createElement('img');
    const image = new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('refused'); });
    img.src = base + '/pixel.svg';
    document.body.appendChild(img);
    let fetched;
    try { fetched = (await (await fetch(base + '/page.html')).text()).length; }
    catch (e) { fetched = 'refused'; }
    const frame = document.createElement('iframe');
    frame.src = base + '/page.html';
    document.body.appendChild(frame);
    const imageEnd = await image;
    await new Promise((r) => setTimeout(r, 1000));
    return [imageEnd, fetched, heard];)");
  EXPECT_EQ(outcome, nlohmann::json::parse(R"(["refused", "refused", []])"));

  // Nor can it send the window to a file.
  m_committed.clear();
  eval_js(main_window(),
          "location.href = " + nlohmann::json(base + "/page.html").dump() + "; return null;");
  spin_for(kSettle);
  EXPECT_EQ(committed(is_file_url), std::vector<std::string>{});
  EXPECT_EQ(top_uri(), kBuiltIn);
}

}  // namespace
}  // namespace webapp::testing
