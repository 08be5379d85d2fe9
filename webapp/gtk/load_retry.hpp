#pragma once
// Brings back a page whose load failed for a network reason (no network yet at log-in, a
// laptop waking offline): WebKit's error page stays up and the same URL is loaded again on a
// growing delay until a load succeeds, sooner when the system reports the network back.

#include <gio/gio.h>
#include <webkit2/webkit2.h>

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

  // The system reports the network available: the pending attempt goes now, once per step.
  void network_available();
  // Whether an attempt is waiting for its delay.
  bool attempt_pending() const noexcept { return m_timer != 0; }

 private:
  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                                 GError* error, gpointer self) noexcept;
  static void network_changed_cb(GNetworkMonitor* monitor, gboolean available,
                                 gpointer self) noexcept;
  static gboolean timer_cb(gpointer self) noexcept;

  void load_started();
  void load_failed(const char* uri, const GError* error);
  void load_finished();
  void schedule();
  void attempt();
  // Attempts now, or once the load in progress (WebKit's error page) ends.
  void attempt_when_idle();
  void stop();

  WebKitWebView* m_view;
  GObjectPtr<GNetworkMonitor> m_monitor;  // watched while a page is down
  RetryBackoff m_backoff;
  std::string m_uri;           // the URL being brought back; empty while nothing is
  guint m_timer = 0;           // the one pending attempt
  bool m_due = false;          // the delay ran out while another load was in progress
  bool m_load_failed = false;  // the current load has failed
  bool m_error_page_next = false;
  bool m_in_error_page = false;
};

}  // namespace webapp
