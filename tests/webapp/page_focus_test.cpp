// Where keyboard focus is after a page loads, after a reload and after a renderer restart, as
// an assistive technology reads it from the accessibility tree (at-spi, on the test's session
// bus) and as GTK has it: in the view, and on what the page focused itself.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/loopback_server.hpp"
#include "tests/support/test_display.hpp"
#include "tests/support/webview_test.hpp"
#include "webapp/base/gobject_ptr.hpp"

namespace webapp::testing {
namespace {

using namespace std::chrono_literals;

struct Focused {
  int depth = 0;
  std::string role;
  std::string name;
};

std::string describe(const std::vector<Focused>& objects) {
  std::ostringstream out;
  for (const auto& o : objects) out << "  " << o.depth << " " << o.role << " '" << o.name << "'\n";
  return objects.empty() ? "  (nothing focused)\n" : out.str();
}

// Process ids of the descendants of this process whose command is `comm`.
std::vector<pid_t> descendants_named(const std::string& comm) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> command;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(name);
    parent[pid] = ppid;
    command[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, comm_of] : command) {
    if (comm_of != comm) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent[p]) {
      if (p == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

class PageFocusTest : public WebViewTest {
 protected:
  void SetUp() override {
    AppConfig config;
    config.asset_scheme = "webapptest";
    start_app(std::move(config));
    m_server.add("/autofocus",
                 "<!doctype html><title>autofocus</title><h1>Panel</h1>"
                 "<input aria-label='Name' autofocus><button>Go</button>");
    m_server.add("/focus-call",
                 "<!doctype html><title>focus call</title><h1>Panel</h1>"
                 "<input aria-label='Name'><button id='go'>Go</button>"
                 "<script>addEventListener('load', () => document.getElementById('go')"
                 ".focus())</script>");
    m_server.add("/nothing", "<!doctype html><title>nothing</title><h1>Panel</h1><p>text</p>");
    m_server.add("/focus-later",
                 "<!doctype html><title>focus later</title><h1>Panel</h1>"
                 "<input aria-label='Name'><script>addEventListener('load', () => setTimeout("
                 "() => document.querySelector('input').focus(), 300))</script>");
    m_server.add("/focusable-body",
                 "<!doctype html><title>focusable body</title><body tabindex='0'><h1>Panel</h1>"
                 "<input aria-label='Name'>");
    // What the page itself can tell of the focus it was given.
    m_server.add(
        "/watched",
        "<!doctype html><title>watched</title><h1>Panel</h1><input aria-label='Name'><script>"
        "window.seen = []; new MutationObserver(r => seen.push(...r.map(m => "
        "m.attributeName))).observe(document.documentElement, {attributes: true, "
        "subtree: true}); addEventListener('focusin', e => seen.push('focusin ' + "
        "e.target.localName))</script>");
  }

  Window* open(const std::string& path) {
    m_window = open_window("main", PageSource::url(m_server.url(path)));
    if (m_window) {
      g_signal_connect(m_window->webview(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                         if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
                       }),
                       &m_loads);
      activate();
    }
    return m_window;
  }

  // Waits until the window is the active one, as a desktop makes a window it has just mapped.
  // The test's compositor (see own_desktop_session.sh) has a keyboard and activates it itself;
  // on X11 there is no window manager to ask, so the X server gives it the input focus. A
  // page's document counts as focused only in an active window.
  void activate() {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(m_window->webview()));
    run_until([&] { return gtk_widget_get_mapped(toplevel); }, 10s, "the window on screen");
    if (!kelvo::testing::wayland_run()) {
      gdk_window_focus(gtk_widget_get_window(toplevel), GDK_CURRENT_TIME);
    }
    run_until([&] { return gtk_window_is_active(GTK_WINDOW(toplevel)); }, 10s,
              "the window to become active");
  }

  void reload() {
    const int before = m_loads;
    webkit_web_view_reload(m_window->webview());
    run_until([&] { return m_loads > before; }, 20s, "the reload");
  }

  // Kills the page's renderer as a crash would; the window brings the page back.
  void restart_renderer() {
    const auto renderers = descendants_named("WebKitWebProces");
    ASSERT_EQ(renderers.size(), 1u) << "the test's web processes";
    const int before = m_loads;
    ASSERT_EQ(kill(renderers.front(), SIGKILL), 0);
    run_until([&] { return m_loads > before; }, 30s, "the page after the renderer restart");
  }

  // The objects an assistive technology finds focused now; nothing while the application is
  // not in the accessibility tree (yet: it registers once the accessibility bus is up).
  std::optional<std::vector<Focused>> focused_objects() {
    std::string python = WEBAPP_TEST_PYTHON;
    std::string path = WEBAPP_TEST_FOCUS_PROBE;
    std::string pid = std::to_string(getpid());
    char* argv[] = {python.data(), path.data(), pid.data(), nullptr};
    GPid child = 0;
    gint out_fd = -1;
    GError* raw_error = nullptr;
    const gboolean spawned =
        g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                 nullptr, &child, nullptr, &out_fd, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    EXPECT_TRUE(spawned) << (error ? error->message : "");
    if (!spawned) return std::nullopt;
    struct Exit {
      bool done = false;
      int status = 0;
    } exit;
    g_child_watch_add(
        child,
        +[](GPid exited, gint status, gpointer data) {
          auto* e = static_cast<Exit*>(data);
          e->done = true;
          e->status = status;
          g_spawn_close_pid(exited);
        },
        &exit);
    // The probe asks this process; its main loop must run to answer.
    std::string output;
    GIOChannel* channel = g_io_channel_unix_new(out_fd);
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
    run_until(
        [&] {
          gchar buffer[4096];
          gsize read = 0;
          while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &read, nullptr) ==
                     G_IO_STATUS_NORMAL &&
                 read > 0) {
            output.append(buffer, read);
          }
          return exit.done;
        },
        40s, "the accessibility probe");
    g_io_channel_unref(channel);
    if (!exit.done) {
      kill(child, SIGKILL);
      while (!exit.done) g_main_context_iteration(nullptr, TRUE);
    }
    if (!g_spawn_check_wait_status(exit.status, nullptr)) return std::nullopt;
    std::vector<Focused> objects;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      Focused object;
      const auto space = line.find(' '), tab = line.find('\t');
      if (space == std::string::npos || tab == std::string::npos) continue;
      object.depth = std::stoi(line.substr(0, space));
      object.role = line.substr(space + 1, tab - space - 1);
      object.name = line.substr(tab + 1);
      objects.push_back(object);
    }
    return objects;
  }

  // at-spi2-core renamed the push button role to "button" (Debian 13); Debian 12 says
  // "push-button". Both are the same role.
  static bool same_role(const std::string& seen, const std::string& expected) {
    auto plain = [](const std::string& r) {
      return r == "push-button" ? std::string("button") : r;
    };
    return plain(seen) == plain(expected);
  }

  // Waits until the deepest focused object is `role` `name`, as the page focused it.
  void expect_focus_on(const std::string& role, const std::string& name, const char* when) {
    std::optional<std::vector<Focused>> seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = focused_objects();
      if (seen && !seen->empty() && same_role(seen->back().role, role) && seen->back().name == name)
        break;
      spin_for(200ms);
    }
    ASSERT_TRUE(seen) << when << ": the probe did not find this application in the tree";
    const std::vector<Focused>& objects = *seen;
    ASSERT_FALSE(objects.empty())
        << when << ": nothing focused; in the page "
        << eval_js(m_window,
                   "return 'active element ' + "
                   "document.activeElement?.localName + ', focused ' + "
                   "document.hasFocus() + ', body :focus ' + document.body.matches(':focus') + ', "
                   "' + document.readyState;");
    EXPECT_TRUE(same_role(objects.back().role, role))
        << when << ": role " << objects.back().role << ", not " << role << "; focused:\n"
        << describe(objects);
    EXPECT_EQ(objects.back().name, name) << when << ", focused:\n" << describe(objects);
    // GTK's focus is the view's: keys go to the page.
    EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(m_window->webview()))) << when;
  }

  LoopbackServer m_server;
  Window* m_window = nullptr;
  int m_loads = 0;
};

TEST_F(PageFocusTest, AutofocusKeepsTheFocusAfterLoadReloadAndRendererRestart) {
  ASSERT_NE(open("/autofocus"), nullptr);
  expect_focus_on("entry", "Name", "after the load");
  reload();
  expect_focus_on("entry", "Name", "after a reload");
  ASSERT_NO_FATAL_FAILURE(restart_renderer());
  expect_focus_on("entry", "Name", "after a renderer restart");
}

TEST_F(PageFocusTest, FocusCalledByThePageKeepsTheFocusAfterLoadReloadAndRendererRestart) {
  ASSERT_NE(open("/focus-call"), nullptr);
  expect_focus_on("push-button", "Go", "after the load");
  reload();
  expect_focus_on("push-button", "Go", "after a reload");
  ASSERT_NO_FATAL_FAILURE(restart_renderer());
  expect_focus_on("push-button", "Go", "after a renderer restart");
}

TEST_F(PageFocusTest, FocusThePageGivesLaterKeepsItsFocus) {
  ASSERT_NE(open("/focus-later"), nullptr);
  expect_focus_on("entry", "Name", "after the load");
}

// A page that focuses nothing has its document focused, so a screen reader reads it at once.
TEST_F(PageFocusTest, ThePageThatFocusesNothingHasItsDocumentFocusedAfterLoadReloadAndRestart) {
  ASSERT_NE(open("/nothing"), nullptr);
  expect_focus_on("document-web", "nothing", "after the load");
  reload();
  expect_focus_on("document-web", "nothing", "after a reload");
  ASSERT_NO_FATAL_FAILURE(restart_renderer());
  expect_focus_on("document-web", "nothing", "after a renderer restart");
}

// The focus is the body's, as the page's own scripts see it: it draws no ring and scrolls
// nothing, and the tabindex that lets the body hold it goes with the next focus.
TEST_F(PageFocusTest, TheDocumentFocusDrawsNoRingAndLeavesNoTabindexBehind) {
  ASSERT_NE(open("/watched"), nullptr);
  expect_focus_on("document-web", "watched", "after the load");
  EXPECT_EQ(eval_js(m_window,
                    "const b = document.body; return [document.activeElement === b, "
                    "b.matches(':focus'), b.matches(':focus-visible'), b.getAttribute('tabindex'), "
                    "scrollY].join(' ');"),
            "true true false -1 0");
  eval_js(m_window, "document.querySelector('input').focus(); return 0;");
  expect_focus_on("entry", "Name", "after the page focused its field");
  EXPECT_EQ(eval_js(m_window, "return document.body.hasAttribute('tabindex');"), false);
  EXPECT_EQ(eval_js(m_window, "return seen.join(', ');"),
            "focusin body, tabindex, focusin input, tabindex");
}

// The user switches to another window and back: the document has the focus again.
TEST_F(PageFocusTest, TheDocumentIsFocusedAgainWhenItsWindowIsActiveAgain) {
  ASSERT_NE(open("/watched"), nullptr);
  expect_focus_on("document-web", "watched", "after the load");
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(m_window->webview()));
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "another window");
  gtk_widget_show(other);
  run_until([&] { return gtk_widget_get_mapped(other); }, 10s, "the other window on screen");
  if (!kelvo::testing::wayland_run())
    gdk_window_focus(gtk_widget_get_window(other), GDK_CURRENT_TIME);
  run_until([&] { return !gtk_window_is_active(GTK_WINDOW(toplevel)); }, 10s,
            "the panel's window to become inactive");
  spin_for(500ms);  // style updates run meanwhile, as when the user looks elsewhere
  gtk_widget_destroy(other);
  activate();
  expect_focus_on("document-web", "watched", "with the window active again");
  EXPECT_EQ(eval_js(m_window, "return seen.join(', ');"), "focusin body, tabindex");
}

TEST_F(PageFocusTest, ABodyThePageMadeFocusableKeepsItsTabindex) {
  ASSERT_NE(open("/focusable-body"), nullptr);
  expect_focus_on("document-web", "focusable body", "with a focusable body");
  eval_js(m_window, "document.querySelector('input').focus(); return 0;");
  expect_focus_on("entry", "Name", "after the page focused its field");
  EXPECT_EQ(eval_js(m_window, "return document.body.getAttribute('tabindex');"), "0");
}

// With nothing focused in the page the keys still go to it, after every way it comes.
TEST_F(PageFocusTest, TheViewHasTheKeyboardWithNothingFocusedInThePage) {
  ASSERT_NE(open("/nothing"), nullptr);
  GtkWidget* view = GTK_WIDGET(m_window->webview());
  EXPECT_TRUE(gtk_widget_is_focus(view)) << "after the load";
  EXPECT_EQ(eval_js(m_window, "return document.activeElement.tagName;"), "BODY");
  reload();
  EXPECT_TRUE(gtk_widget_is_focus(view)) << "after a reload";
  ASSERT_NO_FATAL_FAILURE(restart_renderer());
  EXPECT_TRUE(gtk_widget_is_focus(view)) << "after a renderer restart";
  EXPECT_EQ(eval_js(m_window, "return document.activeElement.tagName;"), "BODY");
}

}  // namespace
}  // namespace webapp::testing
