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

gboolean LoadRetry::on_time_cb(gpointer self) noexcept {
  auto* retry = static_cast<LoadRetry*>(self);
  retry->m_timer = 0;
  retry->m_backoff.attempted_on_time();
  try {
    retry->attempt_when_idle();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

gboolean LoadRetry::early_cb(gpointer self) noexcept {
  // Brought forward by the network's return: the step stays where it is.
  auto* retry = static_cast<LoadRetry*>(self);
  retry->m_timer = 0;
  try {
    retry->attempt_when_idle();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void LoadRetry::load_started() {
  const char* raw = webkit_web_view_get_uri(m_view);
  const std::string uri = raw ? raw : "";
  // WebKit shows its error page as a load of its own, of the URI that failed, right after
  // the failed one ends; the run goes on as it was.
  if (!m_failed_uri.empty() && uri == m_failed_uri &&
      (m_phase == Phase::failed || m_phase == Phase::due)) {
    if (m_phase == Phase::failed) m_phase = Phase::error_page;
    return;
  }
  m_started_uri = uri;
  if (m_phase == Phase::idle) return;
  // The page's own URL loading again (the attempt, or a reload) carries the run on; a
  // navigation elsewhere ends it.
  if (uri == m_uri) {
    if (m_phase != Phase::due) m_phase = Phase::attempting;
    return;
  }
  stop();
}

void LoadRetry::load_failed(const char* uri, const GError* error) {
  if (!error || !uri) return;
  // A cancelled load was replaced by a newer one; that one decides.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
  if (!is_network_failure(error->domain, error->code)) {
    stop();
    return;
  }
  // The navigation started at m_started_uri; after a failed first load the view may report
  // no URI at all, and then the one that failed is all there is.
  const std::string target = m_started_uri.empty() ? std::string(uri) : m_started_uri;
  if (m_uri != target) {
    stop();
    m_uri = target;
  }
  m_failed_uri = uri;
  if (m_phase != Phase::due) m_phase = Phase::failed;
  schedule();
}

void LoadRetry::load_finished() {
  switch (m_phase) {
    case Phase::idle:
    case Phase::failed:  // the failed load's own end; its error page comes next
    case Phase::waiting:
      return;
    case Phase::error_page:
      m_phase = Phase::waiting;
      return;
    case Phase::due:
      attempt();
      return;
    case Phase::attempting:
      // A page came: the run of attempts is over.
      stop();
      return;
  }
}

void LoadRetry::schedule() {
  if (m_timer || m_phase == Phase::due) return;  // one attempt pending at most
  // The monitor is watched only while a page is down, so a page that loads never starts it.
  if (!m_monitor) {
    m_monitor = ref(g_network_monitor_get_default());
    if (m_monitor) {
      g_signal_connect(m_monitor.get(), "network-changed", G_CALLBACK(network_changed_cb), this);
    }
  }
  start_timer(m_backoff.draw_wait(), on_time_cb);
}

void LoadRetry::start_timer(std::chrono::milliseconds wait, GSourceFunc callback) {
  if (m_timer) g_source_remove(m_timer);
  m_timer = g_timeout_add(static_cast<guint>(wait.count()), callback, this);
  m_timer_ends = g_get_monotonic_time() + wait.count() * 1000;
}

void LoadRetry::network_available() {
  if (!m_timer || !m_backoff.take_early_attempt()) return;
  // Every shell on the network hears the same report: each waits a moment of its own, so
  // that they do not all come back in the same instant.
  const auto delay = m_backoff.draw_network_return_delay();
  if (g_get_monotonic_time() + delay.count() * 1000 >= m_timer_ends) return;
  start_timer(delay, early_cb);
}

void LoadRetry::attempt_when_idle() {
  // WebKit's error page may still be on its way; the attempt then follows its end.
  if (webkit_web_view_is_loading(m_view)) {
    m_phase = Phase::due;
  } else {
    attempt();
  }
}

void LoadRetry::attempt() {
  if (m_uri.empty()) {
    m_phase = Phase::idle;
    return;
  }
  m_phase = Phase::attempting;
  webkit_web_view_load_uri(m_view, m_uri.c_str());
}

void LoadRetry::stop() {
  if (m_monitor) g_signal_handlers_disconnect_by_data(m_monitor.get(), this);
  m_monitor.reset();
  if (m_timer) g_source_remove(m_timer);
  m_timer = 0;
  m_phase = Phase::idle;
  m_uri.clear();
  m_failed_uri.clear();
  m_backoff.reset();
}

}  // namespace webapp
