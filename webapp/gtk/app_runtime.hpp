#pragma once
// The running application behind every AppHandle. Internal to the GTK layer.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webapp/base/gobject_ptr.hpp"
#include "webapp/core/app_services.hpp"
#include "webapp/core/invocation.hpp"
#include "webapp/gtk/app.hpp"
#include "webapp/gtk/desktop_appearance.hpp"
#include "webapp/gtk/sandbox_environment.hpp"
#include "webapp/gtk/web_sandbox.hpp"
#include "webapp/gtk/window.hpp"

namespace webapp {

class AppRuntime final : public AppServices, public std::enable_shared_from_this<AppRuntime> {
 public:
  AppRuntime(AppConfig config, InvokeHandler handler, SetupHook setup);
  ~AppRuntime() override;

  StateRegistry& state() override { return m_state; }
  const AppConfig& config() const override { return m_config; }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void request_exit(int status) noexcept override;

  // `given` names the data and cache homes when the environment's were set aside; `sandbox`
  // tells whether the web processes can be confined.
  Result<void> create_web_context(const std::string& extensions_directory, bool automation,
                                  const GivenFolders& given, SandboxCheck& sandbox);
  WebKitWebContext* web_context() const noexcept { return m_context.get(); }
  bool automation() const noexcept { return m_automation; }
  // From now on GTK, and so every page, follows the desktop's dark style and contrast.
  void follow_desktop_appearance();
  // Starts deciding whether GL is a software renderer; a question that only a GL context can
  // answer runs on a thread meanwhile.
  void begin_acceleration_decision();
  // The policy every webview gets, decided once from the configuration and the machine;
  // none where the engine's default stands.
  std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy();

  int run();

  // Windows, by label. The runtime owns them.
  Window* window(std::string_view label) const;
  Window* first_window() const {
    return m_windows.empty() ? nullptr : m_windows.begin()->second.get();
  }
  Window& adopt_window(std::unique_ptr<Window> window);
  void window_destroyed(Window& window);

  // A command message from a page of `window`.
  void handle_invoke(Window& window, WebKitUserMessage* message);

 private:
  static gboolean ready_cb(gpointer self) noexcept;
  static gboolean quit_cb(gpointer handle) noexcept;

  AppConfig m_config;
  InvokeHandler m_handler;
  SetupHook m_setup;
  StateRegistry m_state;
  GObjectPtr<WebKitWebContext> m_context;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
  GMainLoop* m_loop = nullptr;
  std::atomic<bool> m_exit_requested{false};
  std::atomic<int> m_exit_status{0};
  bool m_automation = false;
  std::unique_ptr<DesktopAppearance> m_appearance;
  std::future<bool> m_software_gl;
  bool m_acceleration_decided = false;
  std::optional<WebKitHardwareAccelerationPolicy> m_acceleration_policy;
};

AppRuntime& runtime_of(const AppHandle& app);

}  // namespace webapp
