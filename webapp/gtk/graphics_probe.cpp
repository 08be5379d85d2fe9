/*
 * Answers whether GL would run in software, taking the cheap evidence first. The environment and
 * the render nodes are read into a GraphicsFacts without loading any GL code, and
 * judge_render_nodes turns those facts into a verdict. Only an ask_renderer verdict leads on to
 * the probe, which loads EGL, makes a context without a window and reads the renderer's name. A
 * probe that fails counts as software, so doubt ends on that side.
 */
#include "webapp/gtk/graphics_probe.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace webapp {
namespace {

// The few EGL and GL names the probe needs, so that nothing links against EGL: the library
// is opened only on machines whose render nodes leave the question open.
using EGLDisplay = void*;
using EGLContext = void*;
using EGLConfig = void*;
using EGLSurface = void*;
using EGLBoolean = unsigned int;
using EGLenum = unsigned int;
using EGLint = std::int32_t;
constexpr EGLenum kEglPlatformSurfacelessMesa = 0x31DD;
constexpr EGLenum kEglOpenGlEsApi = 0x30A0;
constexpr EGLint kEglContextClientVersion = 0x3098;
constexpr EGLint kEglNone = 0x3038;
constexpr unsigned int kGlRenderer = 0x1F01;

using GetProcAddress = void* (*)(const char*);
using GetPlatformDisplay = EGLDisplay (*)(EGLenum, void*, const std::intptr_t*);
using Initialize = EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*);
using Terminate = EGLBoolean (*)(EGLDisplay);
using BindApi = EGLBoolean (*)(EGLenum);
using CreateContext = EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*);
using DestroyContext = EGLBoolean (*)(EGLDisplay, EGLContext);
using MakeCurrent = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext);
using GetString = const unsigned char* (*)(unsigned int);

// The cast is unchecked: F must match the real signature of `name`. A null result stays null,
// which lets the caller test all the functions together.
template <typename F>
F egl_function(GetProcAddress get, const char* name) {
  return reinterpret_cast<F>(get(name));
}

// Really opens the node for reading and writing, so one that can only be read gives false.
// O_NONBLOCK keeps a device from holding up the caller.
bool openable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The driver's name is the last part of the link's target: "../../bus/pci/drivers/i915" gives
// "i915". A link that is missing or unreadable gives an empty name.
std::string driver_of(const std::string& sys_class_drm, const std::string& node) {
  const std::string link = sys_class_drm + "/" + node + "/device/driver";
  char target[4096];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  // readlink adds no terminating null, so the length it returned must bound the text.
  const std::string_view path(target, static_cast<std::size_t>(length));
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

GraphicsFacts read_graphics_facts(const std::string& dev_dri, const std::string& sys_class_drm) {
  GraphicsFacts facts;
  // Read before the directory is opened, so this answer is there even when there are no render
  // nodes to list.
  facts.software_forced = mesa_environment_forces_software(
      std::getenv("LIBGL_ALWAYS_SOFTWARE"), std::getenv("GALLIUM_DRIVER"),
      std::getenv("MESA_LOADER_DRIVER_OVERRIDE"));
  std::unique_ptr<DIR, DirCloser> dir(::opendir(dev_dri.c_str()));
  if (!dir) return facts;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    // Keeps "renderD128" but skips "card0", "." and "..".
    if (!name.starts_with("renderD")) continue;
    // A node that cannot be opened is listed too, marked as such, for the verdict to weigh.
    facts.render_nodes.push_back(
        {name, driver_of(sys_class_drm, name), openable(dev_dri + "/" + name)});
  }
  return facts;
}

Result<std::string> probe_gl_renderer(const char* egl_library) {
  // Never closed: GL libraries keep global state that does not survive being unloaded, and
  // the engine loads the same library anyway.
  void* library = ::dlopen(egl_library, RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail("cannot load " + std::string(egl_library));
  auto get = reinterpret_cast<GetProcAddress>(::dlsym(library, "eglGetProcAddress"));
  if (!get) return fail("no eglGetProcAddress in " + std::string(egl_library));
  auto get_display = egl_function<GetPlatformDisplay>(get, "eglGetPlatformDisplay");
  auto initialize = egl_function<Initialize>(get, "eglInitialize");
  auto terminate = egl_function<Terminate>(get, "eglTerminate");
  auto bind_api = egl_function<BindApi>(get, "eglBindAPI");
  auto create_context = egl_function<CreateContext>(get, "eglCreateContext");
  auto destroy_context = egl_function<DestroyContext>(get, "eglDestroyContext");
  auto make_current = egl_function<MakeCurrent>(get, "eglMakeCurrent");
  auto get_string = egl_function<GetString>(get, "glGetString");
  if (!get_display || !initialize || !terminate || !bind_api || !create_context ||
      !destroy_context || !make_current || !get_string)
    return fail("the EGL library lacks the functions a context needs");

  // The surfaceless platform needs no display server.
  EGLDisplay display = get_display(kEglPlatformSurfacelessMesa, nullptr, nullptr);
  if (!display || !initialize(display, nullptr, nullptr)) return fail("no surfaceless display");
  std::string renderer;
  // Tells a context that gave no name, which returns an empty string as success, from no usable
  // context, which is a failure.
  bool made = false;
  if (bind_api(kEglOpenGlEsApi)) {
    const EGLint attributes[] = {kEglContextClientVersion, 2, kEglNone};
    // No config: a context that is only made current to ask a question needs no surface.
    EGLContext context = create_context(display, nullptr, nullptr, attributes);
    if (context) {
      if (make_current(display, nullptr, nullptr, context)) {
        made = true;
        // Copied while the context is still current, since the string belongs to GL.
        if (const unsigned char* name = get_string(kGlRenderer))
          renderer = reinterpret_cast<const char*>(name);
        // Released first, because EGL puts off destroying a context that is still current.
        make_current(display, nullptr, nullptr, nullptr);
      }
      destroy_context(display, context);
    }
  }
  // Every path after a successful initialize comes through here, whether or not a context was
  // made.
  terminate(display);
  if (!made) return fail("cannot make a GL context current");
  return renderer;
}

bool gl_is_software(const GraphicsFacts& facts, const char* egl_library) {
  switch (judge_render_nodes(facts)) {
    case GpuVerdict::hardware:
      return false;
    case GpuVerdict::software:
      return true;
    case GpuVerdict::ask_renderer:
      break;
  }
  auto renderer = probe_gl_renderer(egl_library);
  return !renderer || is_software_renderer(*renderer);
}

}  // namespace webapp
