/*
 * Builds a GTK top-level window around one WebKit view, then serves as the receiver of both
 * widgets' signals. The builder's setters only store values; build() turns them into widgets,
 * connects the callbacks with the raw Window pointer as their data, hands ownership to the
 * AppRuntime and starts the first load. Teardown runs the other way: a page that closes itself
 * destroys the GTK window, and that window's destroy signal drops the helpers, clears the widget
 * pointers and lets the runtime delete the Window.
 */
#include "webapp/gtk/window.hpp"

#include <string_view>

#include "webapp/core/layer_commands.hpp"
#include "webapp/gtk/app_runtime.hpp"
#include "webapp/gtk/load_retry.hpp"
#include "webapp/gtk/navigation_guard.hpp"

namespace webapp {
namespace {

// Crash reloads granted within kCrashWindowUs, which is in microseconds to match
// g_get_monotonic_time().
constexpr int kMaxCrashReloads = 3;
constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;

// Gives up the reference build() got from webkit_user_script_new; the content manager holds its
// own once the script is added.
struct UserScriptDeleter {
  void operator()(WebKitUserScript* s) const noexcept { webkit_user_script_unref(s); }
};

}  // namespace

WindowBuilder::WindowBuilder(AppHandle app, std::string label, PageSource page)
    : m_app(std::move(app)), m_label(std::move(label)), m_page(std::move(page)) {}

WindowBuilder& WindowBuilder::title(std::string title) {
  m_title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(int width, int height) {
  m_width = width;
  m_height = height;
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(int width, int height) {
  m_min_size = std::pair{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::maximized(bool maximized) {
  m_maximized = maximized;
  return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string source, bool top_frame_only) {
  m_scripts.push_back({std::move(source), top_frame_only});
  return *this;
}
// Clamped on entry, so build() can hand m_retry_delays to LoadRetry unchecked.
WindowBuilder& WindowBuilder::load_retry_delays(LoadRetryDelays delays) {
  m_retry_delays = delays.clamped();
  return *this;
}

// Fails with nothing created when the label is taken, since windows are looked up by label.
// Scripts are added in the order they were given, and all of them before the view exists.
Result<Window*> WindowBuilder::build() {
  AppRuntime& runtime = runtime_of(m_app);
  if (runtime.window(m_label)) return fail("a window labelled " + m_label + " already exists");

  auto content = adopt(webkit_user_content_manager_new());
  for (const auto& script : m_scripts) {
    std::unique_ptr<WebKitUserScript, UserScriptDeleter> user_script(
        webkit_user_script_new(script.source.c_str(),
                               script.top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                     : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
  }

  // Construct-only properties: the context, the scripts, and (for automation builds) the
  // flag that makes this view the session's browsing context.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", runtime.web_context(), "user-content-manager",
      content.get(), "is-controlled-by-automation", runtime.automation() ? TRUE : FALSE, nullptr));
  if (!view) return fail("cannot create the webview");
  if (auto policy = runtime.acceleration_policy())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), *policy);
  const DeveloperOptions& developer = runtime.config().developer;
  // Either option makes both settings explicit: with only the inspector on, console output is
  // switched off by name. With neither, WebKit's defaults stay.
  if (developer.inspector || developer.console_messages) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, developer.inspector);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                developer.console_messages);
  }
  auto* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!gtk_window) {
    // No container has taken the view yet, so its reference is still floating: sinking makes it
    // ours and the unref then frees the view.
    g_object_ref_sink(view);
    g_object_unref(view);
    return fail("cannot create the window");
  }

  // Plain new, because the constructor is private and std::make_unique could not reach it.
  std::unique_ptr<Window> window(new Window(runtime, m_label));
  window->m_window = gtk_window;
  window->m_view = view;
  gtk_window_set_title(gtk_window, m_title.c_str());
  gtk_window_set_default_size(gtk_window, m_width, m_height);
  // The minimum belongs to the page, so it is the webview's size request. Geometry hints
  // would limit the whole window, which on Wayland includes the title bar and shadow GTK
  // draws itself; GTK derives the window's hints (X11) or minimum (Wayland) from this.
  if (m_min_size)
    gtk_widget_set_size_request(GTK_WIDGET(view), m_min_size->first, m_min_size->second);
  // The container sinks the view's floating reference, so from here the view lives and dies with
  // the GTK window and m_view merely borrows it.
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

  // The callbacks and the return value need an address that outlives `window`, which is moved from
  // below; moving the unique_ptr leaves the Window itself where it is.
  Window* self = window.get();
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(Window::destroy_cb), self);
  g_signal_connect(view, "close", G_CALLBACK(Window::close_cb), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Window::web_process_terminated_cb),
                   self);
  g_signal_connect(view, "user-message-received", G_CALLBACK(Window::user_message_cb), self);
  // Before the load retry: a load the guard refused must not be retried.
  self->m_navigation_guard = std::make_unique<NavigationGuard>(view, runtime.config().asset_scheme);
  self->m_load_retry = std::make_unique<LoadRetry>(view, m_retry_delays);
  runtime.adopt_window(std::move(window));

  // Asked for before the window is shown, so that it opens maximized instead of changing size on
  // screen.
  if (m_maximized) gtk_window_maximize(gtk_window);
  gtk_widget_show_all(GTK_WIDGET(gtk_window));
  self->load(m_page);
  return self;
}

Window::Window(AppRuntime& runtime, std::string label)
    : m_runtime(runtime), m_label(std::move(label)) {}

// Keeps the widgets from calling back into a deleted Window. After destroy_cb both pointers are
// null and nothing is left to disconnect.
Window::~Window() {
  if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
  if (m_window) g_signal_handlers_disconnect_by_data(m_window, this);
}

std::string Window::resolve(const PageSource& page) const {
  if (!page.asset) return page.location;
  std::string path = page.location;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return m_runtime.config().asset_scheme + "://localhost" + path;
}

void Window::load(const PageSource& page) {
  webkit_web_view_load_uri(m_view, resolve(page).c_str());
}

// Runs before GTK's own destroy handler takes the children down, so the view can still be used
// here. Its signals go first, so that none reaches a half-dismantled Window; then the helpers,
// which were given the raw view, in the reverse of their creation order. Clearing the pointers
// keeps the destructor away from dying widgets. Nothing may follow the last call.
void Window::destroy_cb(GtkWidget*, gpointer self) noexcept {
  auto* window = static_cast<Window*>(self);
  g_signal_handlers_disconnect_by_data(window->m_view, window);
  window->m_load_retry.reset();
  window->m_navigation_guard.reset();
  window->m_window = nullptr;
  window->m_view = nullptr;
  window->m_runtime.window_destroyed(*window);  // deletes the Window
}

// gtk_widget_destroy emits "destroy" at once, which runs destroy_cb, so `window` must not be
// touched after the call.
void Window::close_cb(WebKitWebView*, gpointer self) noexcept {
  auto* window = static_cast<Window*>(self);
  if (window->m_window) gtk_widget_destroy(GTK_WIDGET(window->m_window));
}

// A dead web process leaves a blank window that nothing brings back; reload it, but only a
// few times a minute, so that a page which keeps crashing its renderer cannot spin.
gboolean Window::web_process_terminated_cb(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer self) noexcept {
  auto* window = static_cast<Window*>(self);
  // The application ended this process on purpose, so it is not counted as a crash.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  const gint64 now = g_get_monotonic_time();
  auto& recent = window->m_recent_restarts;
  // Forgets reloads that are 60 s old or older. After reloads at 0, 10 and 20 s, a crash at 30 s
  // finds three and gets none; a crash at 60 s finds two, because the first has just expired, and
  // reloads.
  std::erase_if(recent, [now](gint64 t) { return now - t >= kCrashWindowUs; });
  if (static_cast<int>(recent.size()) >= kMaxCrashReloads) return FALSE;
  recent.push_back(now);
  webkit_web_view_reload(view);
  return FALSE;
}

gboolean Window::user_message_cb(WebKitWebView*, WebKitUserMessage* message,
                                 gpointer self) noexcept {
  auto* window = static_cast<Window*>(self);
  // FALSE leaves a message of another name to WebKit's default handling; TRUE below claims it,
  // even when handling threw.
  if (std::string_view(webkit_user_message_get_name(message)) != layer_commands::kInvokeMessage)
    return FALSE;
  try {
    window->m_runtime.handle_invoke(*window, message);
  } catch (...) {
    // handle_invoke answers every failure itself; nothing may escape into GLib.
  }
  return TRUE;
}

}  // namespace webapp
