#pragma once
// Brings back a page whose load failed for a network reason (no network yet at log-in, a
// laptop waking offline): WebKit's error page stays up and the page is loaded again on a
// growing, randomised delay until a load succeeds, sooner when the system reports the
// network back.

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "webapp/base/gobject_ptr.hpp"
#include "webapp/gtk/retry_backoff.hpp"

namespace webapp {

class LoadRetry {
 public:
  // Watches `view`, which must outlive this object.
  LoadRetry(WebKitWebView* view, LoadRetryDelays delays);
  ~LoadRetry();
  LoadRetry(const LoadRetry&) = delete;
  LoadRetry& operator=(const LoadRetry&) = delete;

  // The system reports the network available: the pending attempt goes soon (after a random
  // delay of up to kNetworkReturnSpread), once per step.
  void network_available();
  // Whether an attempt is waiting for its delay.
  bool attempt_pending() const noexcept { return m_timer != 0; }

 private:
  // Where the page being brought back stands. Loads of the view come in this order: the
  // failed load ends, WebKit shows its error page as a load of its own, the wait runs out,
  // the attempt loads the page again.
  enum class Phase {
    idle,        // nothing is being brought back
    failed,      // a load failed: WebKit's error page comes next
    error_page,  // WebKit's error page is loading
    waiting,     // the error page is up; only the timer is left
    due,         // the wait ran out during a load: the attempt follows its end
    attempting,  // the attempt's load is under way
  };

  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                                 GError* error, gpointer self) noexcept;
  static void network_changed_cb(GNetworkMonitor* monitor, gboolean available,
                                 gpointer self) noexcept;
  static gboolean on_time_cb(gpointer self) noexcept;
  static gboolean early_cb(gpointer self) noexcept;

  void load_started();
  void load_failed(const char* uri, const GError* error);
  void load_finished();
  void schedule();
  void start_timer(std::chrono::milliseconds wait, GSourceFunc callback);
  void attempt();
  // Attempts now, or once the load in progress (WebKit's error page) ends.
  void attempt_when_idle();
  void stop();

  WebKitWebView* m_view;
  GObjectPtr<GNetworkMonitor> m_monitor;  // watched while a page is down
  RetryBackoff m_backoff;
  Phase m_phase = Phase::idle;
  // The URL each attempt loads: where the failed navigation began, so that one redirected
  // (to a sign-in page, say) starts from the start again rather than at a stale target.
  std::string m_uri;
  std::string m_failed_uri;   // where it failed, which WebKit's error page then shows
  std::string m_started_uri;  // the view's URI when the current navigation started
  guint m_timer = 0;          // the one pending attempt
  gint64 m_timer_ends = 0;    // when it goes, on the monotonic clock (µs)
};

}  // namespace webapp
