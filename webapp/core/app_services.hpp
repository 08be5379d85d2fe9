#pragma once
// What a command may ask of the running application. The GTK layer implements it; tests can
// put a fake in its place and run commands without a window.

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "webapp/core/app_config.hpp"
#include "webapp/core/state_registry.hpp"

namespace webapp {

class AppServices {
 public:
  virtual ~AppServices() = default;

  virtual StateRegistry& state() = 0;
  virtual const AppConfig& config() const = 0;
  // Delivers `payload` to every listener of `event` in every page of the application.
  // Main thread only.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Asks the event loop to end with `status`. Callable from any thread, any number of times:
  // the first request decides the status, a request after the loop ended does nothing.
  virtual void request_exit(int status) noexcept = 0;
};

// The application handle given to commands and setup. Copies share one application and keep
// it alive, so a thread may hold one past the call that gave it.
using AppHandle = std::shared_ptr<AppServices>;

}  // namespace webapp
