// When the system reports the network back, a pending attempt to load a failed page goes at
// once, but only once per step of the back-off. The program runs in a network of its own
// (own_network.sh): loopback only, so GLib's monitor sees no network until a test adds a
// default route, and taking it away again is a network going.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/webapp/load_retry_fixture.hpp"
#include "webapp/base/gobject_ptr.hpp"
#include "webapp/gtk/load_retry.hpp"

namespace webapp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// Waits no test outlives: only the monitor can bring an attempt forward in time.
constexpr LoadRetryDelays kNever{minutes(10), minutes(10)};

std::string link_target(const char* path) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(path, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class NetworkReturn : public LoadRetryTest {
 protected:
  void SetUp() override {
    // Routes are changed below: never in the network the tests were started from.
    const char* outer = g_getenv("OUTER_NETWORK");
    const std::string own = link_target("/proc/self/ns/net");
    ASSERT_TRUE(outer && *outer) << "run through own_network.sh, in a network of its own";
    ASSERT_FALSE(own.empty()) << "cannot read this process's network namespace";
    ASSERT_NE(own, outer) << "still in the network own_network.sh was started from";
    LoadRetryTest::SetUp();
    m_monitor = ref(g_network_monitor_get_default());
    g_signal_connect(m_monitor.get(), "network-changed",
                     G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                       if (available) ++static_cast<NetworkReturn*>(self)->m_reports;
                     }),
                     this);
    set_default_route(false);
  }
  void TearDown() override {
    if (m_monitor) g_signal_handlers_disconnect_by_data(m_monitor.get(), this);
    LoadRetryTest::TearDown();
  }

  // Adds or removes the default route and waits until the monitor has told everyone.
  void set_default_route(bool present) {
    const size_t reports = m_reports;
    std::vector<const char*> argv{"ip", "route", present ? "add" : "del", "default", "dev",
                                  "lo", nullptr};
    gint status = 0;
    GError* raw = nullptr;
    const bool ran =
        g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, nullptr, &status, &raw);
    GErrorPtr error(raw);
    ASSERT_TRUE(ran) << (error ? error->message : "");
    // Removing a route that is not there fails, and changes nothing.
    if (present) {
      ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "ip route add";
    }
    const bool wanted = present;
    run_until(
        [&] {
          return g_network_monitor_get_network_available(m_monitor.get()) == wanted &&
                 (!wanted || m_reports > reports);
        },
        std::chrono::seconds(10), present ? "the network to come" : "the network to go");
  }

  // Waits until `count` loads have failed, each followed by WebKit's error page.
  bool wait_for_failures(const LoadLog& log, WebKitWebView* view, size_t count) {
    return run_until(
        [&] {
          return log.failures().size() == count && log.finished() == 2 * count &&
                 !webkit_web_view_is_loading(view);
        },
        std::chrono::seconds(20), std::to_string(count) + " failed loads");
  }

  GObjectPtr<GNetworkMonitor> m_monitor;
  size_t m_reports = 0;
};

TEST_F(NetworkReturn, BringsThePendingAttemptForward) {
  HttpRecorder server(panel_response, /*listening=*/false);
  Window* window = open_retrying(server.origin() + kPanelPath, kNever);
  ASSERT_TRUE(window);
  LoadLog log(window->webview());
  ASSERT_TRUE(wait_for_failures(log, window->webview(), 1));
  ASSERT_TRUE(window->load_retry().attempt_pending());

  server.start_listening();
  set_default_route(true);
  ASSERT_TRUE(wait_until_shown(server, std::chrono::seconds(20)));
  EXPECT_EQ(eval_js(window, "return document.title"), "panel");
  EXPECT_FALSE(window->load_retry().attempt_pending());
}

TEST_F(NetworkReturn, BringsItForwardOncePerStepHoweverOftenTheNetworkComesBack) {
  HttpRecorder server([](const HttpRequest&) { return reset_connection(); });
  Window* window = open_retrying(server.origin() + kPanelPath, kNever);
  ASSERT_TRUE(window);
  WebKitWebView* view = window->webview();
  LoadLog log(view);
  ASSERT_TRUE(wait_for_failures(log, view, 1));

  // One route comes with a burst of reports; they make one attempt.
  set_default_route(true);
  ASSERT_TRUE(wait_for_failures(log, view, 2));
  EXPECT_GE(m_reports, 1u);

  // The network flaps: each return is reported, none brings the attempt forward again
  // before this step's wait has run out.
  for (int flap = 0; flap < 3; ++flap) {
    set_default_route(false);
    set_default_route(true);
  }
  spin_for(milliseconds(1500));
  EXPECT_EQ(count_requests(server, kPanelPath), 2u);
  EXPECT_EQ(log.failures().size(), 2u);
  // The attempt is still there, on its full wait.
  EXPECT_TRUE(window->load_retry().attempt_pending());
}

// Every shell on a network hears the network come back at the same moment. Each draws its
// own delay of up to 2 s before its attempt, so they do not all arrive together: six of
// them land within one 100 ms only by a chance of about 2 in a million (six uniform draws
// over 2 s), while attempts made at the report itself come within a few milliseconds.
TEST_F(NetworkReturn, WindowsThatHearTheReturnTogetherDoNotAttemptTogether) {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;  // of every panel request, on the server's thread
  HttpRecorder server([&](const HttpRequest& request) {
    if (request.target == kPanelPath) {
      std::lock_guard lock(mutex);
      arrivals.push_back(Clock::now());
    }
    return reset_connection();
  });
  constexpr size_t kWindows = 6;
  std::vector<std::unique_ptr<LoadLog>> logs;
  for (size_t i = 0; i < kWindows; ++i) {
    Window* window =
        open_retrying(server.origin() + kPanelPath, kNever, "window-" + std::to_string(i));
    ASSERT_TRUE(window);
    logs.push_back(std::make_unique<LoadLog>(window->webview()));
    ASSERT_TRUE(wait_for_failures(*logs.back(), window->webview(), 1));
  }
  const auto arrived = [&] {
    std::lock_guard lock(mutex);
    return arrivals.size();
  };
  ASSERT_EQ(arrived(), kWindows);

  const auto returned = Clock::now();
  set_default_route(true);
  ASSERT_TRUE(run_until([&] { return arrived() == 2 * kWindows; }, std::chrono::seconds(20),
                        "every window's attempt"));
  std::vector<Clock::time_point> early;
  {
    std::lock_guard lock(mutex);
    early.assign(arrivals.begin() + kWindows, arrivals.end());
  }
  std::sort(early.begin(), early.end());
  const auto spread = std::chrono::duration_cast<milliseconds>(early.back() - early.front());
  EXPECT_GE(spread, milliseconds(100)) << "the windows came back in step";
  // None waits past the 2 s spread (and a little for the load itself to reach the server).
  EXPECT_LT(early.back() - returned, std::chrono::seconds(5));
}

}  // namespace
}  // namespace webapp::testing
