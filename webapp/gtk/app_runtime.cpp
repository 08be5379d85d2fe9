/*
 * Runs the GTK main loop and owns the windows by label. run() queues the setup step ahead of
 * normal events and then blocks until an exit request stops the loop. Destroying a window removes
 * its map entry, and removing the last one requests exit with status 0. Events are broadcast to
 * the page of each window in the map.
 */
#include "webapp/gtk/app_runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <typeinfo>

#include "webapp/core/json_text.hpp"
#include "webapp/core/layer_commands.hpp"

namespace webapp {

AppRuntime::AppRuntime(AppConfig config, InvokeHandler handler, SetupHook setup)
    : m_config(std::move(config)),
      m_handler(std::move(handler)),
      m_setup(std::move(setup)),
      m_loop(g_main_loop_new(nullptr, FALSE)) {}

AppRuntime::~AppRuntime() {
  // Windows go first: their callbacks refer back to the runtime.
  while (!m_windows.empty()) {
    // begin() is fetched afresh each round, because destroying the widget erases the entry and
    // invalidates the iterator.
    auto it = m_windows.begin();
    GtkWindow* gtk_window = it->second->gtk_window();
    if (gtk_window) {
      gtk_widget_destroy(GTK_WIDGET(gtk_window));  // runs window_destroyed
    } else {
      m_windows.erase(it);
    }
  }
  g_main_loop_unref(m_loop);
}

AppRuntime& runtime_of(const AppHandle& app) {
  // An empty handle also ends in bad_cast, since dynamic_cast of null gives null.
  auto* runtime = dynamic_cast<AppRuntime*>(app.get());
  if (!runtime) throw std::bad_cast();
  return *runtime;
}

void AppRuntime::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  const std::string text = dump_json(payload);
  const std::string name(event);
  for (const auto& [label, window] : m_windows) {
    // Built anew for each window: the message takes over the floating params, and sending takes
    // over the floating message.
    GVariant* params = g_variant_new("(ss)", name.c_str(), text.c_str());
    WebKitUserMessage* message =
        webkit_user_message_new(layer_commands::kEventMessage.data(), params);
    webkit_web_view_send_message_to_page(window->webview(), message, nullptr, nullptr, nullptr);
  }
}

void AppRuntime::request_exit(int status) noexcept {
  bool expected = false;
  // The first request wins: after request_exit(3), the request_exit(0) from the last window
  // closing returns here and the status stays 3.
  if (!m_exit_requested.compare_exchange_strong(expected, true)) return;
  m_exit_status = status;
  try {
    // The idle callback keeps the application alive until it has run.
    auto* keep = new AppHandle(shared_from_this());
    // Posted rather than quitting directly, so a request made before run() waits in the queue;
    // g_main_loop_quit on a loop not yet running would be lost.
    g_idle_add_full(G_PRIORITY_DEFAULT, quit_cb, keep,
                    [](gpointer p) { delete static_cast<AppHandle*>(p); });
  } catch (...) {
    // Not owned by a handle (cannot happen for a built application): nothing to post to.
  }
}

gboolean AppRuntime::quit_cb(gpointer handle) noexcept {
  auto& runtime = runtime_of(*static_cast<AppHandle*>(handle));
  g_main_loop_quit(runtime.m_loop);
  return G_SOURCE_REMOVE;
}

gboolean AppRuntime::ready_cb(gpointer self) noexcept {
  auto* runtime = static_cast<AppRuntime*>(self);
  // The setup step is consumed by its one call.
  SetupHook setup = std::move(runtime->m_setup);
  runtime->m_setup = nullptr;
  if (!setup) return G_SOURCE_REMOVE;
  std::string failure;
  try {
    auto result = setup(runtime->shared_from_this());
    if (!result) failure = result.error().message;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 failure.c_str());
    std::fflush(stderr);
    // Ends the process without running destructors or atexit handlers, so stderr is flushed first.
    std::_Exit(EXIT_FAILURE);
  }
  return G_SOURCE_REMOVE;
}

void AppRuntime::follow_desktop_appearance() {
  m_appearance = std::make_unique<DesktopAppearance>(gtk_settings_get_default());
}

int AppRuntime::run() {
  // High priority puts setup ahead of a quit already queued at default priority.
  g_idle_add_full(G_PRIORITY_HIGH, ready_cb, this, nullptr);
  g_main_loop_run(m_loop);
  return m_exit_status;
}

Window* AppRuntime::window(std::string_view label) const {
  const auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second.get();
}

Window& AppRuntime::adopt_window(std::unique_ptr<Window> window) {
  // The label is read before the move empties `window`. A window already under that label is
  // deleted by the assignment.
  auto& slot = m_windows[window->label()];
  slot = std::move(window);
  return *slot;
}

void AppRuntime::window_destroyed(Window& window) {
  // Erasing deletes the Window; take what is needed first.
  const std::string label = window.label();
  m_windows.erase(label);
  if (m_windows.empty()) request_exit(0);
}

Window* find_window(const AppHandle& app, std::string_view label) {
  return runtime_of(app).window(label);
}

}  // namespace webapp
