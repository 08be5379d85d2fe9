#pragma once
// Reads what the machine offers for GL, cheaply enough to run at every start: the DRM render
// nodes and their drivers, Mesa's variables and, only when those leave it open, the renderer
// of a throw-away GL context.

#include <string>

#include "webapp/base/result.hpp"
#include "webapp/core/graphics_acceleration.hpp"

namespace webapp {

// The render nodes under `dev_dri` (normally /dev/dri) with their drivers from `sys_class_drm`
// (normally /sys/class/drm), and Mesa's variables from the environment.
GraphicsFacts read_graphics_facts(const std::string& dev_dri = "/dev/dri",
                                  const std::string& sys_class_drm = "/sys/class/drm");

// GL_RENDERER of a surfaceless OpenGL ES context made through `egl_library`, as the engine's
// processes would get it. Fails when the library, a display or a context cannot be had.
Result<std::string> probe_gl_renderer(const char* egl_library = "libEGL.so.1");

// Whether GL on this machine would be a software renderer (or missing altogether).
bool gl_is_software(const GraphicsFacts& facts, const char* egl_library = "libEGL.so.1");

}  // namespace webapp
