// Downloads that pages start, in a real window, against a home folder of the test's own that
// already holds files of the names the pages ask for. Nothing that exists may be replaced or
// removed, and a download that does not complete leaves nothing behind.
//
// GLib reads the home folder once per process and caches the user's folders, so main() gives
// this program a home of its own before anything reads it, each test empties it, and the
// download folder setting is reloaded after each change.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/loopback_server.hpp"
#include "tests/support/pointer_click.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/webview_test.hpp"
#include "webapp/gtk/app_runtime.hpp"

namespace webapp::testing {
namespace {

namespace fs = std::filesystem;

fs::path g_home;  // made by main()

// What the download serves: not all one byte, so an offset or a stale file shows.
std::string report_bytes() {
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes += static_cast<char>('A' + i % 23);
  return bytes;
}

constexpr const char* kUsersReport = "the user's own report, kept for years\n";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder's entries: name -> file bytes, or "<dir>" for a directory.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    entries[name] = entry.is_directory() ? std::string("<dir>") : read_file(entry.path());
  }
  return entries;
}

std::string gzip(const std::string& plain) {
  auto compressor = adopt(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9));
  std::string packed(plain.size() + 256, '\0');
  gsize read = 0;
  gsize written = 0;
  g_converter_convert(G_CONVERTER(compressor.get()), plain.data(), plain.size(), packed.data(),
                      packed.size(), G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
  packed.resize(written);
  return packed;
}

// How one download ended, as WebKit reported it.
struct DownloadEnd {
  bool finished = false;
  std::string error;  // empty unless it failed
};

// A page that starts the download of `href` named `name` from its own script, with no user
// gesture.
std::string download_script(const std::string& href, const std::string& name) {
  return "<script>const a = document.createElement('a'); a.href = '" + href + "'; a.download = '" +
         name + "'; document.body.appendChild(a); a.click();</script>";
}

class DownloadTest : public WebViewTest {
 protected:
  void SetUp() override {
    // Each test starts from an empty home with no download folder set.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(g_home, ignored))
      fs::remove_all(entry, ignored);
    set_download_folder(std::nullopt);
    AppConfig config;
    config.asset_scheme = "webapptest";
    start_app(std::move(config));
    m_window = open_window("main", PageSource::url("about:blank"));
    ASSERT_NE(m_window, nullptr);
    g_signal_connect(runtime_of(app()).web_context(), "download-started",
                     G_CALLBACK(download_started_cb), this);
    m_server.add("/report", report_bytes(), "application/octet-stream");
  }

  void TearDown() override {
    g_signal_handlers_disconnect_by_data(runtime_of(app()).web_context(), this);
    WebViewTest::TearDown();
  }

  // Sets (or, with nullopt, leaves unset) the user's download folder as xdg-user-dirs writes
  // it, relative to the home folder.
  static void set_download_folder(const std::optional<std::string>& relative) {
    std::string dirs = "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
    if (relative) dirs += "XDG_DOWNLOAD_DIR=\"$HOME/" + *relative + "\"\n";
    write_file(g_home / ".config" / "user-dirs.dirs", dirs);
    g_reload_user_special_dirs_cache();
  }

  // Shows `body` in the window as a page of the loopback server, at 127.0.0.1.
  void show_served_page(const std::string& body) {
    m_server.add("/page", "<!doctype html><html><body>" + body + "</body></html>");
    webkit_web_view_load_uri(m_window->webview(), m_server.url("/page").c_str());
    wait_for_load(m_window);
  }

  // Waits until `count` downloads have ended.
  bool wait_for_downloads(size_t count = 1) {
    return run_until(
        [&] {
          size_t ended = 0;
          for (const auto& end : m_ends) ended += end.finished ? 1 : 0;
          return ended >= count;
        },
        std::chrono::seconds(30), "the download to end");
  }

  static void download_started_cb(WebKitWebContext*, WebKitDownload* download,
                                  gpointer self) noexcept {
    auto* test = static_cast<DownloadTest*>(self);
    const size_t index = test->m_ends.size();
    test->m_ends.emplace_back();
    g_object_set_data(G_OBJECT(download), "test-index", GSIZE_TO_POINTER(index));
    g_signal_connect(download, "failed", G_CALLBACK(failed_cb), self);
    g_signal_connect(download, "finished", G_CALLBACK(finished_cb), self);
    g_signal_connect(download, "received-data", G_CALLBACK(received_data_cb), self);
  }
  static size_t index_of(WebKitDownload* download) {
    return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(download), "test-index"));
  }
  static void failed_cb(WebKitDownload* download, GError* error, gpointer self) noexcept {
    static_cast<DownloadTest*>(self)->m_ends[index_of(download)].error =
        error ? error->message : "?";
  }
  static void finished_cb(WebKitDownload* download, gpointer self) noexcept {
    static_cast<DownloadTest*>(self)->m_ends[index_of(download)].finished = true;
  }
  static void received_data_cb(WebKitDownload* download, guint64, gpointer self) noexcept {
    auto* test = static_cast<DownloadTest*>(self);
    if (test->m_cancel_on_data) webkit_download_cancel(download);
  }

  Window* m_window = nullptr;
  LoopbackServer m_server;
  std::vector<DownloadEnd> m_ends;
  bool m_cancel_on_data = false;
};

// --- Names that are taken --------------------------------------------------------------

// Who starts the download: the top page on its own, or a frame of another origin on the
// user's click (without one it could not).
enum class Source { TopPage, CrossOriginFrameOnAClick };

struct TakenCase {
  const char* name;
  Source source;
  std::vector<std::string> files;        // already in the download folder
  std::vector<std::string> directories;  // empty directories already there
  std::string expected;                  // the name the download gets
  friend void PrintTo(const TakenCase& row, std::ostream* out) { *out << row.name; }
};

class TakenNameTest : public DownloadTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(TakenNameTest, KeepsWhatExistsAndTakesTheFirstFreeName) {
  const auto& row = GetParam();
  set_download_folder("Dl");
  const fs::path folder = g_home / "Dl";
  std::map<std::string, std::string> before;
  for (const auto& name : row.files) {
    write_file(folder / name, kUsersReport + name);
    before[name] = kUsersReport + name;
  }
  for (const auto& name : row.directories) {
    fs::create_directories(folder / name);
    before[name] = "<dir>";
  }

  if (row.source == Source::TopPage) {
    show_served_page(download_script("/report", "report.pdf"));
  } else {
    // The page is filled by a page of another origin, all link, and the user clicks it.
    m_server.add("/frame",
                 "<!doctype html><body style='margin:0'><a href='/report' download='report.pdf' "
                 "style='display:block;height:100vh'>save</a>");
    show_served_page(
        "<style>body{margin:0}iframe{border:0;width:100vw;height:100vh;display:block}</style>"
        "<iframe src=\"" +
        m_server.url("/frame", "localhost") + "\"></iframe>");
    click(GTK_WIDGET(m_window->webview()), 40, 40);
  }
  ASSERT_TRUE(wait_for_downloads());
  EXPECT_EQ(m_ends[0].error, "");

  auto after = before;
  after[row.expected] = report_bytes();
  EXPECT_EQ(listing(folder), after);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TakenNameTest,
    ::testing::Values(
        TakenCase{"FreeName", Source::TopPage, {}, {}, "report.pdf"},
        TakenCase{"FileFromTheTopPage", Source::TopPage, {"report.pdf"}, {}, "report (1).pdf"},
        TakenCase{"FileFromAFrame", Source::CrossOriginFrameOnAClick, {"report.pdf"}, {}, "report (1).pdf"},
        TakenCase{"EmptyDirectory", Source::CrossOriginFrameOnAClick, {}, {"report.pdf"}, "report (1).pdf"},
        TakenCase{"SeveralTaken",
                  Source::TopPage,
                  {"report.pdf", "report (2).pdf"},
                  {"report (1).pdf"},
                  "report (3).pdf"}),
    row_name<TakenCase>);

// Without a download folder setting the download goes to ~/Downloads, made for it; a file of
// that name in the home folder itself is not touched.
TEST_F(DownloadTest, WithoutADownloadFolderGoesToDownloadsInTheHomeFolder) {
  write_file(g_home / "report.pdf", kUsersReport);
  show_served_page(download_script("/report", "report.pdf"));
  ASSERT_TRUE(wait_for_downloads());
  EXPECT_EQ(m_ends[0].error, "");
  EXPECT_EQ(read_file(g_home / "report.pdf"), kUsersReport);
  EXPECT_EQ(listing(g_home / "Downloads"),
            (std::map<std::string, std::string>{{"report.pdf", report_bytes()}}));
}

// A name with a path or a leading dot lands in the download folder as a plain, visible file.
TEST_F(DownloadTest, AServerNamedPathStaysInsideTheDownloadFolder) {
  set_download_folder("Dl");
  m_server.add_raw("/named",
                   "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Disposition: attachment; filename=\"../.profile\"\r\n"
                   "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
  write_file(g_home / ".profile", kUsersReport);
  show_served_page("<script>location.href = '/named';</script>");
  ASSERT_TRUE(wait_for_downloads());
  EXPECT_EQ(m_ends[0].error, "");
  EXPECT_EQ(read_file(g_home / ".profile"), kUsersReport);
  EXPECT_EQ(listing(g_home / "Dl"), (std::map<std::string, std::string>{{"profile", "hello"}}));
}

// A report the page makes itself, as a page may offer one to save.
TEST_F(DownloadTest, AReportMadeByThePageIsSaved) {
  set_download_folder("Dl");
  write_file(g_home / "Dl" / "report.pdf", kUsersReport);
  show_served_page(
      "<script>const a = document.createElement('a');"
      "a.href = URL.createObjectURL(new Blob(['made by the page'])); a.download = 'report.pdf';"
      "document.body.appendChild(a); a.click();</script>");
  ASSERT_TRUE(wait_for_downloads());
  EXPECT_EQ(m_ends[0].error, "");
  EXPECT_EQ(listing(g_home / "Dl"),
            (std::map<std::string, std::string>{{"report.pdf", kUsersReport},
                                                {"report (1).pdf", "made by the page"}}));
}

// A compressed body is longer on the wire than on disk, or shorter: its Content-Length says
// nothing about the file, and the download is kept.
TEST_F(DownloadTest, ACompressedDownloadIsKept) {
  set_download_folder("Dl");
  const std::string plain = "hello";
  const std::string packed = gzip(plain);
  ASSERT_GT(packed.size(), plain.size());
  m_server.add_raw("/packed",
                   "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Encoding: gzip\r\nContent-Length: " +
                       std::to_string(packed.size()) + "\r\nConnection: close\r\n\r\n" + packed);
  show_served_page(download_script("/packed", "notes.txt"));
  ASSERT_TRUE(wait_for_downloads());
  EXPECT_EQ(m_ends[0].error, "");
  EXPECT_EQ(listing(g_home / "Dl"), (std::map<std::string, std::string>{{"notes.txt", plain}}));
}

// --- Downloads that do not complete ------------------------------------------------------

struct IncompleteCase {
  const char* name;
  std::string response;  // raw bytes; the connection closes after them
  friend void PrintTo(const IncompleteCase& row, std::ostream* out) { *out << row.name; }
};

class IncompleteDownloadTest : public DownloadTest,
                               public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(IncompleteDownloadTest, LeavesNoFileAndKeepsTheUsersOwn) {
  set_download_folder("Dl");
  write_file(g_home / "Dl" / "report.pdf", kUsersReport);
  m_server.add_raw("/cut", GetParam().response);
  show_served_page(download_script("/cut", "report.pdf"));
  ASSERT_TRUE(wait_for_downloads());
  EXPECT_EQ(listing(g_home / "Dl"),
            (std::map<std::string, std::string>{{"report.pdf", kUsersReport}}));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, IncompleteDownloadTest,
    ::testing::Values(
        // WebKit calls this one finished.
        IncompleteCase{"ShortOfItsLength",
                       "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Length: 1000\r\nConnection: close\r\n\r\n" +
                           std::string(300, 'x')},
        // And this one failed.
        IncompleteCase{"CutInsideAChunk",
                       "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                       "3e8\r\n" +
                           std::string(300, 'x')}),
    row_name<IncompleteCase>);

TEST_F(DownloadTest, ACancelledDownloadLeavesNoFile) {
  set_download_folder("Dl");
  write_file(g_home / "Dl" / "report.pdf", kUsersReport);
  // The body never ends; the download is cancelled once its first bytes are written.
  m_server.add_raw("/endless",
                   "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Length: 100000000\r\nConnection: close\r\n\r\n" +
                       std::string(70000, 'x'),
                   true);
  m_cancel_on_data = true;
  show_served_page(download_script("/endless", "report.pdf"));
  ASSERT_TRUE(wait_for_downloads());
  EXPECT_NE(m_ends[0].error, "");
  EXPECT_EQ(listing(g_home / "Dl"),
            (std::map<std::string, std::string>{{"report.pdf", kUsersReport}}));
}

// A download folder that cannot be made (a file has its name) refuses the download; the file
// stays and the window goes on.
TEST_F(DownloadTest, AFolderThatCannotBeMadeRefusesTheDownload) {
  set_download_folder("Dl");
  write_file(g_home / "Dl", kUsersReport);
  show_served_page(download_script("/report", "report.pdf"));
  ASSERT_TRUE(wait_for_downloads());
  EXPECT_NE(m_ends[0].error, "");
  EXPECT_EQ(read_file(g_home / "Dl"), kUsersReport);
  EXPECT_EQ(eval_js(m_window, "return 1 + 1;"), 2);
}

}  // namespace
}  // namespace webapp::testing

// The home folder must be set before GTK or GLib first reads it.
int main(int argc, char** argv) {
  char pattern[] = "/tmp/webapp-download-home-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  webapp::testing::g_home = pattern;
  setenv("HOME", pattern, 1);
  setenv("XDG_CONFIG_HOME", (webapp::testing::g_home / ".config").c_str(), 1);
  const int status = webapp::testing::run_real_window_tests(argc, argv);
  std::error_code ignored;
  std::filesystem::remove_all(webapp::testing::g_home, ignored);
  return status;
}
