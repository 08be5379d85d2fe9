#pragma once
// Keeps the window's page where it is against the frames it embeds, and tells downloads who
// started them.
//
// WebKitGTK tells the UI process little about a navigation: its request (whose Referer
// carries the starting document's origin unless that document withholds it), whether a user
// gesture was being handled, its type, and, only once a response arrives, whether it is the
// top frame's. It never names the frame that started it. So the rules are these:
//
// - A navigation's starter is known to be the window's top document when its Referer, or the
//   origin inside a blob: URL, has the origin of the top document that is shown. Any other
//   origin is a frame of another origin (or one of its redirects).
// - WebKit itself refuses a top-level navigation by a frame of another origin without a user
//   gesture. So a top-level navigation is refused when its starter is another origin, or
//   when it came with a gesture and withheld its starter (unless the top document is of the
//   application's own scheme, whose documents never send one); back, forward and reload
//   stay.
//   The refusal comes at the response, the first point where WebKit says the top frame is
//   meant; a refused navigation that fails before any response shows no error page.
// - A link or form to a scheme only the desktop can open (mailto:, ssh:, ...) never
//   navigates; with a user gesture it goes to the desktop's handler. So does a request for a
//   new window (a link with a target, window.open) to such a scheme or to http(s). Nothing
//   opens inside the application, and at most one hand-off is made per second.
// - A download may go on when its starter is the top document, or when the navigation that
//   started it came with a user gesture.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>

namespace webapp {

class NavigationGuard {
 public:
  // Watches `view`, which must outlive this object. Connect it before anything else that
  // handles the view's failed loads.
  NavigationGuard(WebKitWebView* view, std::string app_scheme);
  ~NavigationGuard();
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

  // The guard of `view`, or null.
  static NavigationGuard* of(WebKitWebView* view);

  // Whether the download of `request`, started in this view, may go on.
  bool download_allowed(WebKitURIRequest* request) const;

 private:
  // What a navigation decision said, kept briefly: the response or download that follows it
  // comes without a gesture flag.
  struct Navigation {
    std::string uri;
    std::string starter_origin;  // empty when the request does not tell
    bool gesture = false;
    bool history = false;  // back, forward or reload
    gint64 time = 0;       // monotonic, µs
  };

  static gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action,
                              gpointer self) noexcept;
  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                                 GError* error, gpointer self) noexcept;

  bool navigation_decided(WebKitNavigationAction* action);
  bool new_window_asked(WebKitNavigationAction* action);
  bool response_decided(WebKitResponsePolicyDecision* decision);
  Navigation describe(WebKitURIRequest* request) const;
  const Navigation* find(const std::string& uri) const;
  bool from_top(const Navigation& navigation) const;
  bool refused_at_top(const Navigation& navigation) const;
  void hand_off(const std::string& uri);

  WebKitWebView* m_view;
  std::string m_app_scheme;
  // Of the document last committed in the top frame (empty for an opaque one); none before.
  std::optional<std::string> m_top_origin;
  bool m_top_is_app_scheme = false;
  std::deque<Navigation> m_recent;
  gint64 m_last_hand_off = 0;
};

}  // namespace webapp
