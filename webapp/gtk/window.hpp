#pragma once
// The window-and-webview builder. A window and its webview carry the same label; the
// application owns both and finds them by that label.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/base/result.hpp"
#include "webapp/core/app_services.hpp"
#include "webapp/gtk/retry_backoff.hpp"

namespace webapp {

// What a window shows: an absolute URL, or a path into the embedded assets.
struct PageSource {
  std::string location;
  bool asset = false;

  static PageSource url(std::string absolute_url) { return {std::move(absolute_url), false}; }
  static PageSource asset_path(std::string path) { return {std::move(path), true}; }
};

struct InitializationScript {
  std::string source;
  bool top_frame_only = true;  // run in the top frame only, at document start
};

class AppRuntime;
class LoadRetry;
class NavigationGuard;
class Window;

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, PageSource page);

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(int width, int height);
  WindowBuilder& min_inner_size(int width, int height);
  WindowBuilder& maximized(bool maximized);
  WindowBuilder& initialization_script(std::string source, bool top_frame_only = true);
  // The waits before loading a page again after a network failure (steps of 5 s doubling to
  // 60 s, each wait drawn between half its step and all of it), clamped to sane bounds.
  WindowBuilder& load_retry_delays(LoadRetryDelays delays);

  // Creates, shows and loads the window. The application owns it; the pointer stays valid
  // until the window is destroyed.
  Result<Window*> build();

 private:
  friend class Window;
  AppHandle m_app;
  std::string m_label;
  PageSource m_page;
  std::string m_title;
  int m_width = 800;
  int m_height = 600;
  std::optional<std::pair<int, int>> m_min_size;
  bool m_maximized = false;
  std::vector<InitializationScript> m_scripts;
  LoadRetryDelays m_retry_delays;
};

class Window {
 public:
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  const std::string& label() const noexcept { return m_label; }
  GtkWindow* gtk_window() const noexcept { return m_window; }
  WebKitWebView* webview() const noexcept { return m_view; }
  // The URL that a page source names in this application.
  std::string resolve(const PageSource& page) const;
  void load(const PageSource& page);
  // What brings the page back after a network failure.
  LoadRetry& load_retry() const noexcept { return *m_load_retry; }

 private:
  friend class WindowBuilder;
  friend class AppRuntime;
  Window(AppRuntime& runtime, std::string label);
  static void destroy_cb(GtkWidget* widget, gpointer self) noexcept;
  static void close_cb(WebKitWebView* view, gpointer self) noexcept;
  static gboolean web_process_terminated_cb(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self) noexcept;
  static gboolean user_message_cb(WebKitWebView* view, WebKitUserMessage* message,
                                  gpointer self) noexcept;

  AppRuntime& m_runtime;
  std::string m_label;
  GtkWindow* m_window = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* m_view = nullptr;
  std::vector<gint64> m_recent_restarts;  // monotonic times (µs) of crash reloads
  std::unique_ptr<NavigationGuard> m_navigation_guard;
  std::unique_ptr<LoadRetry> m_load_retry;
};

// The application's window with this label, or null.
Window* find_window(const AppHandle& app, std::string_view label);

}  // namespace webapp
