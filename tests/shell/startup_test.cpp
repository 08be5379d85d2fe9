// Start-up of the built programs as a user or a build sees it: what the environment and the
// command line can and cannot change, which page a panel URL gives, how start-up fails.
// The real shell is compiled with the product's panel URL; the runner is the same start-up
// with the panel URL taken from its first argument.

#include <fstream>
#include <sstream>

#include "tests/shell/shell_fixture.hpp"
#include "tests/support/row_name.hpp"
#include "webapp/base/system_error.hpp"

namespace kelvo::shell_test {
namespace {

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The lines of `err` that report an unusable data folder.
std::vector<std::string> data_folder_reports(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream text(err);
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("cannot use the data folder", 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::string replace_port(std::string text, unsigned port) {
  for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
    text.replace(at, 6, std::to_string(port));
  }
  return text;
}

// The remote panel lives on the product's application origin, over https.
bool asked_for_panel_host(const HttpRequest& r) {
  return r.method == "CONNECT" && r.target == "app.kelvo.app:443";
}

using webapp::testing::row_name;

// --- No display ----------------------------------------------------------------------------

struct NoDisplayCase {
  std::string name;
  std::optional<std::string> display;  // nothing: unset
  std::optional<std::string> wayland;
  std::string reported;  // what follows "cannot open display: "
  friend void PrintTo(const NoDisplayCase& row, std::ostream* out) { *out << row.name; }
};

class NoDisplayTest : public ShellTest, public ::testing::WithParamInterface<NoDisplayCase> {};

TEST_P(NoDisplayTest, ReportsTheToolkitFailureAndEnds) {
  const auto& row = GetParam();
  auto env = real_shell_environment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"}) env.erase(name);
  if (row.display) env["DISPLAY"] = *row.display;
  if (row.wayland) env["WAYLAND_DISPLAY"] = *row.wayland;
  auto shell = start(KELVO_SHELL_EXE, {}, env);
  const auto status = wait_exit(*shell);
  ASSERT_TRUE(status);
  EXPECT_GT(*status, 0) << "a failure status, not a crash";
  EXPECT_EQ(shell->err(),
            "Failed to initialize gtk backend!: cannot open display: " + row.reported + "\n");
  EXPECT_EQ(shell->out(), "");
  EXPECT_TRUE(proxy().requests().empty()) << "it went on to load the page";
}

INSTANTIATE_TEST_SUITE_P(
    Displays, NoDisplayTest,
    ::testing::Values(NoDisplayCase{"Unset", std::nullopt, std::nullopt, "(unset)"},
                      NoDisplayCase{"Empty", "", std::nullopt, "(unset)"},
                      // Xvfb takes the lowest free numbers; this one has no server.
                      NoDisplayCase{"NoServer", ":7391", std::nullopt, ":7391"},
                      NoDisplayCase{"NoWaylandServer", std::nullopt, "wayland-kelvo-none",
                                    "wayland-kelvo-none"}),
    row_name<NoDisplayCase>);

// --- Command-line arguments ----------------------------------------------------------------

struct ArgumentsCase {
  std::string name;
  std::vector<std::string> args;
  friend void PrintTo(const ArgumentsCase& row, std::ostream* out) { *out << row.name; }
};

class ArgumentsTest : public ShellTest, public ::testing::WithParamInterface<ArgumentsCase> {};

// GTK would act on each of these if it saw them: open another display, load a module, print
// its help and leave, rename the window's class, abort on the first warning.
TEST_P(ArgumentsTest, ChangeNothing) {
  auto shell = start_real(GetParam().args);
  auto window = wait_for_window(*shell);
  ASSERT_TRUE(window);
  EXPECT_EQ(probe().app_id(*window), kIdentifier);
  if (x11()) {
    const auto window_class = x11()->wm_class(*window);
    ASSERT_TRUE(window_class);
    EXPECT_EQ(window_class->res_class, "Io.kelvo.desktop.wellbeing");
  }
  EXPECT_EQ(probe().title(*window), expected_title());
  // Still the compiled-in page, not a URL from the command line.
  EXPECT_TRUE(proxy().wait_for(asked_for_panel_host, kLoadLimit)) << shell->describe();
  for (const auto& r : proxy().requests()) {
    EXPECT_EQ(r.target.find("example.invalid"), std::string::npos) << r.method << " " << r.target;
  }
  EXPECT_EQ(shell->out().find("Usage"), std::string::npos) << shell->describe();
  EXPECT_EQ(shell->err().find("module"), std::string::npos) << shell->describe();
  close_and_expect_success(*shell, *window);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"DisplayModuleHelp", {"--display=:99", "--gtk-module=x", "--help"}},
        ArgumentsCase{"SeparateValues", {"--display", ":99", "--gtk-module", "x"}},
        ArgumentsCase{"ClassAndName", {"--class=Other", "--name=other", "--g-fatal-warnings"}},
        ArgumentsCase{"PanelUrl",
                      {"http://example.invalid/", "--panel-url=http://example.invalid/"}}),
    row_name<ArgumentsCase>);

// --- KELVO_PANEL_URL in the environment ----------------------------------------------------

struct EnvironmentCase {
  std::string name;
  std::string value;
  friend void PrintTo(const EnvironmentCase& row, std::ostream* out) { *out << row.name; }
};

class PanelUrlVariableTest : public ShellTest,
                             public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(PanelUrlVariableTest, ChangesNothing) {
  HttpRecorder server([](const HttpRequest&) { return HttpResponse{200, "text/html", {}, "<p>"}; });
  const std::string value = replace_port(GetParam().value, server.port());
  auto env = shell_environment();
  env["KELVO_PANEL_URL"] = value;
  const std::string url = server.origin() + "/from-argument";
  auto runner = start_runner(url, env);
  auto real_env = real_shell_environment();
  real_env["KELVO_PANEL_URL"] = value;
  auto real = start(KELVO_SHELL_EXE, {}, real_env);

  ASSERT_TRUE(wait_for_line(*runner, "loaded " + url));
  auto runner_window = wait_for_window(*runner);
  auto real_window = wait_for_window(*real);
  ASSERT_TRUE(runner_window);
  ASSERT_TRUE(real_window);
  EXPECT_TRUE(proxy().wait_for(asked_for_panel_host, kLoadLimit)) << real->describe();

  for (const auto& line : runner->out_lines()) EXPECT_EQ(line, "loaded " + url);
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, "/from-argument");
  for (const auto& r : proxy().requests()) {
    EXPECT_EQ(r.target.find("example.invalid"), std::string::npos) << r.method << " " << r.target;
  }
  close_and_expect_success(*runner, *runner_window);
  close_and_expect_success(*real, *real_window);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PanelUrlVariableTest,
    ::testing::Values(EnvironmentCase{"OtherHost", "http://example.invalid/"},
                      EnvironmentCase{"LoopbackPage", "http://127.0.0.1:{port}/from-variable"},
                      // Read, this one would end start-up; empty would show the built-in page.
                      EnvironmentCase{"Unparsable", "httpx"}, EnvironmentCase{"Empty", ""}),
    row_name<EnvironmentCase>);

// --- Panel URLs that start with "http" and do not parse ------------------------------------

struct InvalidUrlCase {
  std::string name;
  std::string url;
  std::string failure;  // the URL Standard's name for the validation error
  friend void PrintTo(const InvalidUrlCase& row, std::ostream* out) { *out << row.name; }
};

class InvalidPanelUrlTest : public ShellTest,
                            public ::testing::WithParamInterface<InvalidUrlCase> {};

TEST_P(InvalidPanelUrlTest, EndsStartUpWithTheParsersFailureAndNoWindow) {
  const auto& row = GetParam();
  probe().watch_maps();
  auto runner = start_runner(row.url);
  const auto status = wait_exit(*runner);
  ASSERT_TRUE(status);
  EXPECT_GT(*status, 0) << "a failure status, not a crash";
  EXPECT_TRUE(has_line(runner->err(), "invalid KELVO_PANEL_URL: " + row.failure))
      << runner->describe();
  EXPECT_EQ(runner->out(), "") << "a page was loaded";
  EXPECT_TRUE(probe().maps_seen().empty()) << "a window was shown";
}

INSTANTIATE_TEST_SUITE_P(
    Urls, InvalidPanelUrlTest,
    ::testing::Values(InvalidUrlCase{"OneLetterMore", "httpx", "missing-scheme-non-relative-URL"},
                      InvalidUrlCase{"PrefixOnly", "http", "missing-scheme-non-relative-URL"},
                      InvalidUrlCase{"NoHost", "http://", "host-missing"},
                      InvalidUrlCase{"UnclosedIPv6", "http://[::1/", "IPv6-unclosed"},
                      InvalidUrlCase{"PortTooLarge", "https://app.kelvo.app:65536/",
                                     "port-out-of-range"},
                      InvalidUrlCase{"FiveIPv4Parts", "http://1.2.3.4.5/", "IPv4-too-many-parts"}),
    row_name<InvalidUrlCase>);

// --- Panel URLs that do not start with "http": the built-in page ---------------------------

struct BuiltInCase {
  std::string name;
  std::string url;
  friend void PrintTo(const BuiltInCase& row, std::ostream* out) { *out << row.name; }
};

class BuiltInPageTest : public ShellTest, public ::testing::WithParamInterface<BuiltInCase> {};

TEST_P(BuiltInPageTest, ShowsTheBuiltInPage) {
  auto runner = start_runner(GetParam().url);
  ASSERT_TRUE(wait_for_line(*runner, std::string("loaded ") + kBuiltInPage));
  auto window = wait_for_window(*runner);
  ASSERT_TRUE(window);
  EXPECT_EQ(runner->out_lines(), std::vector<std::string>{std::string("loaded ") + kBuiltInPage});
  close_and_expect_success(*runner, *window);
}

INSTANTIATE_TEST_SUITE_P(Urls, BuiltInPageTest,
                         ::testing::Values(BuiltInCase{"CapitalScheme", "HTTP://app.kelvo.app/"},
                                           BuiltInCase{"MixedCaseScheme", "Http://app.kelvo.app/"},
                                           BuiltInCase{"Empty", ""}, BuiltInCase{"OneByte", "h"},
                                           BuiltInCase{"ThreeBytes", "htt"},
                                           // No trimming comes before the prefix test.
                                           BuiltInCase{"LeadingSpace", " http://app.kelvo.app/"},
                                           BuiltInCase{"OtherScheme", "file:///etc/passwd"}),
                         row_name<BuiltInCase>);

// --- Panel URLs that parse: loaded in their serialised form --------------------------------

struct LoopbackCase {
  std::string name;
  std::string url;     // {port} is the server's
  std::string loaded;  // what the window reports
  std::string target;  // the request the server sees
  friend void PrintTo(const LoopbackCase& row, std::ostream* out) { *out << row.name; }
};

class LoopbackPanelUrlTest : public ShellTest,
                             public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(LoopbackPanelUrlTest, LoadsTheSerialisedUrl) {
  const auto& row = GetParam();
  HttpRecorder server([](const HttpRequest&) { return HttpResponse{200, "text/html", {}, "<p>"}; });
  const std::string loaded = replace_port(row.loaded, server.port());
  auto runner = start_runner(replace_port(row.url, server.port()));
  ASSERT_TRUE(wait_for_line(*runner, "loaded " + loaded));
  auto window = wait_for_window(*runner);
  ASSERT_TRUE(window);
  EXPECT_TRUE(server.wait_for([&](const HttpRequest& r) { return r.target == row.target; }, 1s));
  close_and_expect_success(*runner, *window);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, LoopbackPanelUrlTest,
    ::testing::Values(LoopbackCase{"HostLowerCasedDotSegmentsResolved",
                                   "http://LOCALHOST:{port}/a/./b/../panel?standalone=1",
                                   "http://localhost:{port}/a/panel?standalone=1",
                                   "/a/panel?standalone=1"},
                      LoopbackCase{"EmptyPathBecomesSlash", "http://127.0.0.1:{port}",
                                   "http://127.0.0.1:{port}/", "/"},
                      LoopbackCase{"IPv4NumbersNormalised", "http://0x7f.1:{port}/ip",
                                   "http://127.0.0.1:{port}/ip", "/ip"},
                      LoopbackCase{"TabsAndNewlinesDropped", "http://127.0.0.1:{port}/pa\tne\nl",
                                   "http://127.0.0.1:{port}/panel", "/panel"}),
    row_name<LoopbackCase>);

// --- The data folder -----------------------------------------------------------------------

struct UnusableFolderCase {
  std::string name;
  bool real;  // the real shell, or the runner on the built-in page
  friend void PrintTo(const UnusableFolderCase& row, std::ostream* out) { *out << row.name; }
};

class UnusableDataFolderTest : public ShellTest,
                               public ::testing::WithParamInterface<UnusableFolderCase> {};

// A regular file where the data home should be: creating the folder fails even as root.
TEST_P(UnusableDataFolderTest, ReportsTheFolderAndStillShowsThePage) {
  const auto file = dir() / "not-a-folder";
  std::ofstream(file) << "x";
  auto env = GetParam().real ? real_shell_environment() : shell_environment();
  env["XDG_DATA_HOME"] = file.string();
  auto shell = GetParam().real ? start(KELVO_SHELL_EXE, {}, env) : start_runner("", env);
  auto window = wait_for_window(*shell);
  ASSERT_TRUE(window);
  if (GetParam().real) {
    EXPECT_TRUE(proxy().wait_for(asked_for_panel_host, kLoadLimit)) << shell->describe();
  } else {
    EXPECT_TRUE(wait_for_line(*shell, std::string("loaded ") + kBuiltInPage));
  }
  // One line, naming the folder and the system's reason. (WebKit and the GL stack may add
  // lines of their own on other machines.)
  EXPECT_EQ(data_folder_reports(shell->err()),
            std::vector<std::string>{"cannot use the data folder " + file.string() + "/" +
                                     kIdentifier + ": " + webapp::system_error_text(ENOTDIR) +
                                     "; cookies and local storage will not be kept"});
  close_and_expect_success(*shell, *window);
}

INSTANTIATE_TEST_SUITE_P(Programs, UnusableDataFolderTest,
                         ::testing::Values(UnusableFolderCase{"Shell", true},
                                           UnusableFolderCase{"Runner", false}),
                         row_name<UnusableFolderCase>);

TEST_F(ShellTest, DataFolderDefaultsToLocalShareUnderHome) {
  auto env = real_shell_environment();
  env.erase("XDG_DATA_HOME");
  auto shell = start(KELVO_SHELL_EXE, {}, env);
  auto window = wait_for_window(*shell);
  ASSERT_TRUE(window);
  EXPECT_TRUE(std::filesystem::is_directory(dir() / "home/.local/share" / kIdentifier));
  EXPECT_TRUE(data_folder_reports(shell->err()).empty()) << shell->err();
  close_and_expect_success(*shell, *window);
}

// --- Persistence across restarts -----------------------------------------------------------

// A page on a fixed loopback origin (one server, so one port, for every run) that counts its
// visits in local storage and reports the count with the cookie it was sent.
class PersistenceTest : public ShellTest {
 protected:
  PersistenceTest()
      : m_server([](const HttpRequest& r) {
          if (r.target.rfind("/report", 0) == 0) return HttpResponse{204, "text/plain", {}, ""};
          return HttpResponse{200,
                              "text/html",
                              {"Set-Cookie: login=kept; Max-Age=86400; Path=/"},
                              "<!doctype html><script>\n"
                              "const n = Number(localStorage.getItem('visits') || '0') + 1;\n"
                              "localStorage.setItem('visits', String(n));\n"
                              "fetch('/report?visits=' + n);\n"
                              "</script>\n"};
        }) {}

  // One run of the panel with `data_home`; returns the count it reported and the Cookie
  // header its page request carried.
  std::pair<std::string, std::string> run_once(const std::filesystem::path& data_home) {
    const size_t before = m_server.requests().size();
    auto env = shell_environment();
    env["XDG_DATA_HOME"] = data_home.string();
    auto runner = start_runner(m_server.origin() + "/panel", env);
    EXPECT_TRUE(wait_until([&] { return !reports_after(before).empty(); }, kLoadLimit))
        << runner->describe();
    std::pair<std::string, std::string> seen{"(no report)", "(no page request)"};
    const auto requests = m_server.requests();
    for (size_t i = before; i < requests.size(); ++i) {
      const auto& target = requests[i].target;
      if (target == "/panel") seen.second = requests[i].header("cookie");
      if (target.rfind("/report?visits=", 0) == 0) seen.first = target.substr(target.find('=') + 1);
    }
    if (auto window = wait_for_window(*runner)) close_and_expect_success(*runner, *window);
    // The next run starts once this one's network process has let go of the data folder.
    EXPECT_TRUE(runner->wait_for_group_exit(kExitLimit));
    return seen;
  }

  std::vector<HttpRequest> reports_after(size_t before) const {
    std::vector<HttpRequest> reports;
    const auto requests = m_server.requests();
    for (size_t i = before; i < requests.size(); ++i) {
      if (requests[i].target.rfind("/report", 0) == 0) reports.push_back(requests[i]);
    }
    return reports;
  }

  HttpRecorder m_server;
};

TEST_F(PersistenceTest, LocalStorageAndCookiesOutliveTheProcess) {
  const auto [first_count, first_cookie] = run_once(data_home());
  EXPECT_EQ(first_count, "1");
  EXPECT_EQ(first_cookie, "");
  const auto [second_count, second_cookie] = run_once(data_home());
  EXPECT_EQ(second_count, "2");
  EXPECT_EQ(second_cookie, "login=kept");
  EXPECT_TRUE(std::filesystem::is_directory(data_home() / kIdentifier));
  // The data lives in that folder: another one starts afresh.
  const auto [other_count, other_cookie] = run_once(dir() / "other-data");
  EXPECT_EQ(other_count, "1");
  EXPECT_EQ(other_cookie, "");
}

TEST_F(PersistenceTest, NothingIsKeptWithoutAUsableFolder) {
  const auto file = dir() / "not-a-folder";
  std::ofstream(file) << "x";
  EXPECT_EQ(run_once(file).first, "1");
  // Not kept anywhere else either (the home folder, WebKit's own default).
  EXPECT_EQ(run_once(file), (std::pair<std::string, std::string>{"1", ""}));
}

}  // namespace
}  // namespace kelvo::shell_test
