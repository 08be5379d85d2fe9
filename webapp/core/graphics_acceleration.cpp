#include "webapp/core/graphics_acceleration.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace webapp {
namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Kernel drivers whose render nodes Mesa (or NVIDIA's own stack) drives with a GPU.
constexpr std::array<std::string_view, 16> kGpuDrivers = {
    "amdgpu",   "asahi",   "etnaviv", "i915",   "lima",  "msm", "nouveau", "nvidia-drm",
    "panfrost", "panthor", "powervr", "radeon", "tegra", "v3d", "vc4",     "xe"};

// Render nodes that exist without any GPU behind them: Mesa can only use its software
// renderer there.
constexpr std::array<std::string_view, 2> kNodesWithoutGpu = {"vgem", "vkms"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Mesa reads a boolean variable as true for "1", "true", "yes" and "y", in any case.
bool mesa_true(const char* value) {
  if (!value) return false;
  const std::string v = lowercase(value);
  return v == "1" || v == "true" || v == "yes" || v == "y";
}

}  // namespace

bool mesa_environment_forces_software(const char* always_software, const char* gallium_driver,
                                      const char* loader_override) {
  if (mesa_true(always_software)) return true;
  if (gallium_driver) {
    const std::string driver = lowercase(gallium_driver);
    if (driver == "llvmpipe" || driver == "softpipe" || driver == "swrast") return true;
  }
  if (loader_override) {
    const std::string driver = lowercase(loader_override);
    if (driver == "swrast" || driver == "kms_swrast" || driver == "llvmpipe") return true;
  }
  return false;
}

GpuVerdict judge_render_nodes(const GraphicsFacts& facts) {
  if (facts.software_forced) return GpuVerdict::software;
  bool unknown = false;
  for (const RenderNode& node : facts.render_nodes) {
    // A node this user cannot open is one the engine cannot render with either.
    if (!node.openable || listed(kNodesWithoutGpu, node.driver)) continue;
    if (listed(kGpuDrivers, node.driver)) return GpuVerdict::hardware;
    unknown = true;
  }
  return unknown ? GpuVerdict::ask_renderer : GpuVerdict::software;
}

bool is_software_renderer(std::string_view renderer) {
  const std::string name = lowercase(renderer);
  if (name.find_first_not_of(" \t") == std::string::npos || name == "unknown") return true;
  for (std::string_view software :
       {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "swiftshader"}) {
    if (name.find(software) != std::string::npos) return true;
  }
  return false;
}

}  // namespace webapp
