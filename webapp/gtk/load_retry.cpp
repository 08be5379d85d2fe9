#include "webapp/gtk/load_retry.hpp"

namespace webapp {

LoadRetry::LoadRetry(WebKitWebView* view, LoadRetryDelays delays)
    : m_view(view), m_backoff(delays) {
  g_signal_connect(m_view, "load-changed", G_CALLBACK(load_changed_cb), this);
  g_signal_connect(m_view, "load-failed", G_CALLBACK(load_failed_cb), this);
}

LoadRetry::~LoadRetry() {
  stop();
  g_signal_handlers_disconnect_by_data(m_view, this);
}

void LoadRetry::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  auto* retry = static_cast<LoadRetry*>(self);
  try {
    if (event == WEBKIT_LOAD_STARTED) retry->load_started();
    if (event == WEBKIT_LOAD_FINISHED) retry->load_finished();
  } catch (...) {
    // Nothing may escape into GLib; a lost step only means one attempt fewer.
  }
}

gboolean LoadRetry::load_failed_cb(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                   gpointer self) noexcept {
  try {
    static_cast<LoadRetry*>(self)->load_failed(uri, error);
  } catch (...) {
  }
  return FALSE;  // WebKit shows its error page meanwhile
}

void LoadRetry::network_changed_cb(GNetworkMonitor*, gboolean available, gpointer self) noexcept {
  if (!available) return;
  try {
    static_cast<LoadRetry*>(self)->network_available();
  } catch (...) {
  }
}

gboolean LoadRetry::timer_cb(gpointer self) noexcept {
  auto* retry = static_cast<LoadRetry*>(self);
  retry->m_timer = 0;
  retry->m_backoff.attempted_on_time();
  try {
    retry->attempt_when_idle();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void LoadRetry::load_started() {
  m_load_failed = false;
  // WebKit shows its error page as a load of its own, of the URI that failed, right after
  // the failed one ends.
  const char* uri = webkit_web_view_get_uri(m_view);
  const bool same = !m_uri.empty() && uri && m_uri == uri;
  m_in_error_page = m_error_page_next && same;
  m_error_page_next = false;
  // A navigation elsewhere ends the attempts at the old URL.
  if (!m_uri.empty() && !same) stop();
}

void LoadRetry::load_failed(const char* uri, const GError* error) {
  m_load_failed = true;
  if (!error || !uri) return;
  // A cancelled load was replaced by a newer one; that one decides.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
  if (!is_network_failure(error->domain, error->code)) {
    stop();
    return;
  }
  // After a failed first load the view reports no URI at all: keep the one that failed.
  if (m_uri != uri) {
    stop();
    m_uri = uri;
  }
  m_error_page_next = true;
  schedule();
}

void LoadRetry::load_finished() {
  if (m_in_error_page) {
    m_in_error_page = false;
  } else if (!m_load_failed && !m_uri.empty()) {
    // A page came: the run of attempts is over.
    stop();
  }
  if (m_due) attempt();
}

void LoadRetry::schedule() {
  if (m_timer || m_due) return;  // one attempt pending at most
  // The monitor is watched only while a page is down, so a page that loads never starts it.
  if (!m_monitor) {
    m_monitor = ref(g_network_monitor_get_default());
    if (m_monitor) {
      g_signal_connect(m_monitor.get(), "network-changed", G_CALLBACK(network_changed_cb), this);
    }
  }
  const auto delay = m_backoff.delay();
  m_timer = g_timeout_add(static_cast<guint>(delay.count()), timer_cb, this);
}

void LoadRetry::network_available() {
  if (!m_timer || !m_backoff.take_early_attempt()) return;
  g_source_remove(m_timer);
  m_timer = 0;
  attempt_when_idle();
}

void LoadRetry::attempt_when_idle() {
  // WebKit's error page may still be on its way; the attempt then follows its end.
  if (webkit_web_view_is_loading(m_view)) {
    m_due = true;
  } else {
    attempt();
  }
}

void LoadRetry::attempt() {
  m_due = false;
  if (m_uri.empty()) return;
  m_error_page_next = false;
  m_in_error_page = false;
  webkit_web_view_load_uri(m_view, m_uri.c_str());
}

void LoadRetry::stop() {
  if (m_monitor) g_signal_handlers_disconnect_by_data(m_monitor.get(), this);
  m_monitor.reset();
  if (m_timer) g_source_remove(m_timer);
  m_timer = 0;
  m_due = false;
  m_uri.clear();
  m_error_page_next = false;
  m_backoff.reset();
}

}  // namespace webapp
