#pragma once
// The application: built once from its configuration, one command handler and one setup
// step; run() then gives the calling thread to the event loop until the application exits.

#include <functional>
#include <memory>
#include <string>

#include "webapp/base/result.hpp"
#include "webapp/core/app_config.hpp"
#include "webapp/core/app_services.hpp"
#include "webapp/core/invocation.hpp"

namespace webapp {

class AppRuntime;

// Why build() failed. `toolkit` marks a GUI toolkit that could not start; `description` is
// the whole report for that case ("Failed to initialize gtk backend!: ...").
struct BuildError {
  bool toolkit = false;
  std::string description;
};

// Called once, when the loop is first ready, before any window exists.
using SetupHook = std::function<Result<void>(const AppHandle&)>;

class App {
 public:
  class Builder;
  static Builder builder();

  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  // Runs the event loop until an exit is requested or the last window closes; returns the
  // exit status. A setup step that fails ends the process with its report.
  int run();
  const AppHandle& handle() const noexcept { return m_handle; }

 private:
  explicit App(std::shared_ptr<AppRuntime> runtime);
  std::shared_ptr<AppRuntime> m_runtime;
  AppHandle m_handle;
};

class App::Builder {
 public:
  Builder& config(AppConfig config);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // The folder that holds the web-process extension (and nothing else).
  Builder& web_extensions_directory(std::string directory);
  // Test builds only: let a WebDriver session drive the application's views.
  Builder& automation(bool allowed);

  // Initialises GTK (never with the process's arguments), the web context, the persistent
  // data folder and the application scheme.
  Result<App, BuildError> build();

 private:
  AppConfig m_config;
  InvokeHandler m_handler;
  SetupHook m_setup;
  std::string m_extensions_directory;
  bool m_automation = false;
};

}  // namespace webapp
