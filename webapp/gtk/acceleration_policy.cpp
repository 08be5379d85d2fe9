// Which hardware acceleration policy the application's webviews get.

#include <system_error>

#include "webapp/gtk/app_runtime.hpp"
#include "webapp/gtk/graphics_probe.hpp"

namespace webapp {
namespace {

bool renderer_is_software() noexcept {
  try {
    auto renderer = probe_gl_renderer();
    return !renderer || is_software_renderer(*renderer);
  } catch (...) {
    return true;
  }
}

std::future<bool> ready(bool value) {
  std::promise<bool> promise;
  promise.set_value(value);
  return promise.get_future();
}

}  // namespace

void AppRuntime::begin_acceleration_decision() {
  if (m_config.hardware_acceleration != HardwareAcceleration::automatic) return;
  switch (judge_render_nodes(read_graphics_facts())) {
    case GpuVerdict::hardware:
      m_software_gl = ready(false);
      return;
    case GpuVerdict::software:
      m_software_gl = ready(true);
      return;
    case GpuVerdict::ask_renderer:
      break;
  }
  // A throw-away GL context takes tens of milliseconds: it is made while the web context is.
  try {
    m_software_gl = std::async(std::launch::async, renderer_is_software);
  } catch (const std::system_error&) {
    m_software_gl = ready(renderer_is_software());
  }
}

std::optional<WebKitHardwareAccelerationPolicy> AppRuntime::acceleration_policy() {
  if (m_acceleration_decided) return m_acceleration_policy;
  m_acceleration_decided = true;
  switch (m_config.hardware_acceleration) {
    case HardwareAcceleration::always:
      m_acceleration_policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
      break;
    case HardwareAcceleration::never:
      m_acceleration_policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
      break;
    case HardwareAcceleration::automatic:
      if (!m_software_gl.valid()) begin_acceleration_decision();
      // Painting without compositing looks the same; only WebGL and 3D transforms need GL,
      // and on a software renderer they would be slow anyway.
      if (m_software_gl.get()) m_acceleration_policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
      break;
  }
  return m_acceleration_policy;
}

}  // namespace webapp
