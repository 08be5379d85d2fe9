#pragma once
// Whether the web engine should composite pages with GL. On a software GL renderer (a virtual
// machine, a thin client, a desktop whose GPU driver is missing) compositing every frame costs
// about ten times what painting without it costs, so there it is turned off. These are the
// rules over what the machine shows; reading the machine is the GTK layer's part.

#include <string>
#include <string_view>
#include <vector>

namespace webapp {

// The application's choice; `automatic` decides from the machine.
enum class HardwareAcceleration { automatic, always, never };

// One DRM render node (/dev/dri/renderD*) and the kernel driver behind it.
struct RenderNode {
  std::string name;    // "renderD128"
  std::string driver;  // "i915"; empty when the kernel does not say
  bool openable = false;
};

// What decides which GL the engine's processes get.
struct GraphicsFacts {
  std::vector<RenderNode> render_nodes;
  // Mesa's own variables ask for its software renderer.
  bool software_forced = false;
};

enum class GpuVerdict {
  hardware,      // a GPU driver that renders GL in hardware
  software,      // nothing but a software renderer can serve GL
  ask_renderer,  // only the GL stack itself can tell (a virtual GPU, an unknown driver)
};

// The values of Mesa's LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER and MESA_LOADER_DRIVER_OVERRIDE
// (null when unset): whether they make GL software-rendered.
bool mesa_environment_forces_software(const char* always_software, const char* gallium_driver,
                                      const char* loader_override);

GpuVerdict judge_render_nodes(const GraphicsFacts& facts);

// A GL_RENDERER string names a software renderer. One that is empty or names nothing (what a
// broken stack answers) counts as software too: compositing is then off, which always works.
bool is_software_renderer(std::string_view renderer);

}  // namespace webapp
