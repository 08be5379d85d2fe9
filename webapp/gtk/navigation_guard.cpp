#include "webapp/gtk/navigation_guard.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <string_view>

#include "webapp/gtk/desktop_handler.hpp"
#include "webapp/url/url.hpp"

namespace webapp {
namespace {

constexpr const char* kGuardKey = "webapp-navigation-guard";

// How many navigation decisions are kept, and for how long: long enough for the response or
// the download that follows one, even from a slow server.
constexpr std::size_t kMaxRecent = 64;
constexpr gint64 kKeepUs = 120 * G_USEC_PER_SEC;
// At most one hand-off to the desktop per this long: a frame that calls window.open in a
// loop on one click opens one thing.
constexpr gint64 kHandOffGapUs = G_USEC_PER_SEC;

// "scheme://host[:port]" of `uri`, the origin inside a blob: URL, or empty when it has no
// host. Unlike the URL standard's origin this also names the application's own scheme, so
// its pages count as the top document like any other.
std::string origin_of(std::string_view uri) {
  auto url = url::Url::parse(uri);
  if (!url) return {};
  if (url->scheme() == "blob") {
    auto inner = url::Url::parse(url->pathname());
    if (!inner) return {};
    url = std::move(inner);
  }
  if (!url->has_host() || url->hostname().empty()) return {};
  return url->scheme() + "://" + url->host();
}

std::string scheme_of(const char* uri) {
  const char* colon = uri ? std::strchr(uri, ':') : nullptr;
  if (!colon) return {};
  std::string scheme(uri, colon);
  for (char& c : scheme) c = g_ascii_tolower(c);
  return scheme;
}

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

NavigationGuard::NavigationGuard(WebKitWebView* view, std::string app_scheme)
    : m_view(view), m_app_scheme(std::move(app_scheme)) {
  g_object_set_data(G_OBJECT(view), kGuardKey, this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(view, "create", G_CALLBACK(create_cb), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed_cb), this);
}

NavigationGuard::~NavigationGuard() {
  g_signal_handlers_disconnect_by_data(m_view, this);
  if (g_object_get_data(G_OBJECT(m_view), kGuardKey) == this)
    g_object_set_data(G_OBJECT(m_view), kGuardKey, nullptr);
}

NavigationGuard* NavigationGuard::of(WebKitWebView* view) {
  return view ? static_cast<NavigationGuard*>(g_object_get_data(G_OBJECT(view), kGuardKey))
              : nullptr;
}

NavigationGuard::Navigation NavigationGuard::describe(WebKitURIRequest* request) const {
  Navigation navigation;
  const char* uri = webkit_uri_request_get_uri(request);
  navigation.uri = uri ? uri : "";
  navigation.time = g_get_monotonic_time();
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    if (const char* referer = soup_message_headers_get_one(headers, "Referer"))
      navigation.starter_origin = origin_of(referer);
  }
  // A blob: URL can only be made by a document of the origin it names.
  if (navigation.starter_origin.empty() && scheme_of(uri) == "blob")
    navigation.starter_origin = origin_of(navigation.uri);
  return navigation;
}

const NavigationGuard::Navigation* NavigationGuard::find(const std::string& uri) const {
  const gint64 now = g_get_monotonic_time();
  for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
    if (now - it->time > kKeepUs) break;
    if (it->uri == uri) return &*it;
  }
  return nullptr;
}

bool NavigationGuard::from_top(const Navigation& navigation) const {
  return !navigation.starter_origin.empty() &&
         navigation.starter_origin == m_top_origin.value_or("");
}

bool NavigationGuard::refused_at_top(const Navigation& navigation) const {
  // Before anything is shown, the load is the application's own.
  if (!m_top_origin || navigation.history) return false;
  if (!navigation.starter_origin.empty()) return navigation.starter_origin != *m_top_origin;
  // Documents of the application's own scheme send no Referer at all, so there a gesture
  // without one is the document's own.
  return navigation.gesture && !m_top_is_app_scheme;
}

bool NavigationGuard::download_allowed(WebKitURIRequest* request) const {
  if (!request) return false;
  const Navigation described = describe(request);
  if (from_top(described)) return true;
  const Navigation* decided = find(described.uri);
  return decided && (from_top(*decided) || decided->gesture);
}

void NavigationGuard::hand_off(const std::string& uri) {
  const gint64 now = g_get_monotonic_time();
  if (m_last_hand_off != 0 && now - m_last_hand_off < kHandOffGapUs) return;
  m_last_hand_off = now;
  open_with_desktop(GTK_WIDGET(m_view), uri);
}

// True when the decision was taken here.
bool NavigationGuard::navigation_decided(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  if (is_desktop_scheme(scheme_of(uri), m_app_scheme)) {
    if (gesture) hand_off(uri);
    return true;
  }
  Navigation navigation = describe(request);
  navigation.gesture = gesture;
  const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  navigation.history =
      type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || type == WEBKIT_NAVIGATION_TYPE_RELOAD;
  m_recent.push_back(std::move(navigation));
  while (m_recent.size() > kMaxRecent) m_recent.pop_front();
  return false;
}

bool NavigationGuard::new_window_asked(WebKitNavigationAction* action) {
  if (!webkit_navigation_action_is_user_gesture(action)) return true;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string scheme = scheme_of(uri);
  if (is_web_scheme(scheme) || is_desktop_scheme(scheme, m_app_scheme)) hand_off(uri);
  return true;
}

bool NavigationGuard::response_decided(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  Navigation navigation = describe(request);
  if (const Navigation* decided = find(navigation.uri)) {
    navigation.gesture = decided->gesture;
    navigation.history = decided->history;
    if (navigation.starter_origin.empty()) navigation.starter_origin = decided->starter_origin;
  }
  if (!refused_at_top(navigation)) return false;
  // What the frame asked for may still open in the user's browser, on that click.
  const char* method = webkit_uri_request_get_http_method(request);
  if (navigation.gesture && is_web_scheme(scheme_of(navigation.uri.c_str())) &&
      (!method || std::string_view(method) == "GET"))
    hand_off(navigation.uri);
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

gboolean NavigationGuard::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* guard = static_cast<NavigationGuard*>(self);
  try {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (!guard->navigation_decided(action)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        guard->new_window_asked(action);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return guard->response_decided(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
  } catch (...) {
    // Refuse what could not be looked at.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// window.open, and links with a target that WebKit did not ask about first.
GtkWidget* NavigationGuard::create_cb(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer self) noexcept {
  try {
    static_cast<NavigationGuard*>(self)->new_window_asked(action);
  } catch (...) {
  }
  return nullptr;
}

void NavigationGuard::load_changed_cb(WebKitWebView* view, WebKitLoadEvent event,
                                      gpointer self) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    auto* guard = static_cast<NavigationGuard*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    guard->m_top_origin = origin_of(uri ? uri : "");
    guard->m_top_is_app_scheme = scheme_of(uri) == guard->m_app_scheme;
  } catch (...) {
  }
}

// A refused navigation that fails before its response would put WebKit's error page in place
// of the page, and have the failed load retried.
gboolean NavigationGuard::load_failed_cb(WebKitWebView*, WebKitLoadEvent event, const char* uri,
                                         GError*, gpointer self) noexcept {
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED || !uri) return FALSE;
  try {
    auto* guard = static_cast<NavigationGuard*>(self);
    const Navigation* decided = guard->find(uri);
    return decided && guard->refused_at_top(*decided) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace webapp
