#include "webapp/gtk/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "webapp/gtk/app_runtime.hpp"
#include "webapp/gtk/web_sandbox.hpp"
#include "webapp/gtk/window_buffer_limit.hpp"

namespace webapp {
namespace {

// GTK 3 gives no reason when it cannot start; almost always there is no display to open.
std::string toolkit_failure_description() {
  const char* display = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  std::string text = "cannot open display: ";
  if (display && *display) {
    text += display;
  } else if (wayland && *wayland) {
    text += wayland;
  } else {
    text += "(unset)";
  }
  return text;
}

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image) {
  GBytesPtr bytes(g_bytes_new_static(image.pixels.data(), image.pixels.size()));
  return adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                         image.height, image.width * 4));
}

}  // namespace

App::App(std::shared_ptr<AppRuntime> runtime) : m_runtime(runtime), m_handle(std::move(runtime)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

App::Builder App::builder() { return Builder(); }

int App::run() { return m_runtime->run(); }

App::Builder& App::Builder::config(AppConfig config) {
  m_config = std::move(config);
  return *this;
}
App::Builder& App::Builder::invoke_handler(InvokeHandler handler) {
  m_handler = std::move(handler);
  return *this;
}
App::Builder& App::Builder::setup(SetupHook hook) {
  m_setup = std::move(hook);
  return *this;
}
App::Builder& App::Builder::web_extensions_directory(std::string directory) {
  m_extensions_directory = std::move(directory);
  return *this;
}
App::Builder& App::Builder::automation(bool allowed) {
  m_automation = allowed;
  return *this;
}

Result<App, BuildError> App::Builder::build() {
  // First of all: GLib reads the base folders once, and WebKit's sandbox binds paths below them.
  const GivenFolders given = set_aside_unusable_base_folders();
  name_local_display_plainly();
  // Asked now, answered by the time the web context exists.
  SandboxCheck sandbox = SandboxCheck::start();
  // The window's class comes from the program name when no application id is registered;
  // none is, so each start stays a process of its own.
  if (!m_config.identity.identifier.empty()) g_set_prgname(m_config.identity.identifier.c_str());
  static bool named = false;  // GLib allows one name per process
  if (!named && !m_config.identity.product_name.empty()) {
    g_set_application_name(m_config.identity.product_name.c_str());
    named = true;
  }
  // The process's arguments never reach GTK: it would act on --display, --gtk-module (which
  // loads code) and others.
  if (!gtk_init_check(nullptr, nullptr)) {
    return Unexpected<BuildError>{
        {true, "Failed to initialize gtk backend!: " + toolkit_failure_description()}};
  }
  // Checked before anything is drawn: past this point the limit crashes GTK instead.
  if (auto problem = window_buffer_limit_problem(gdk_display_get_default()); !problem.empty()) {
    return Unexpected<BuildError>{{false, std::move(problem)}};
  }
  if (m_config.default_window_icon) {
    if (auto icon = pixbuf_from_rgba(*m_config.default_window_icon)) {
      gtk_window_set_default_icon(icon.get());
    }
  }
  // Handles may be dropped on any thread (a thread that waits for a child may hold one), but
  // GTK and WebKit objects must die on the main thread: a last release elsewhere hands the
  // runtime over to the main loop.
  const auto main_thread = std::this_thread::get_id();
  std::shared_ptr<AppRuntime> runtime(
      new AppRuntime(std::move(m_config), std::move(m_handler), std::move(m_setup)),
      [main_thread](AppRuntime* r) {
        if (std::this_thread::get_id() == main_thread) {
          delete r;
        } else {
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              [](gpointer p) {
                delete static_cast<AppRuntime*>(p);
                return G_SOURCE_REMOVE;
              },
              r, nullptr);
        }
      });
  runtime->begin_acceleration_decision();
  if (auto created =
          runtime->create_web_context(m_extensions_directory, m_automation, given, sandbox);
      !created) {
    return Unexpected<BuildError>{{false, created.error().message}};
  }
  runtime->follow_desktop_appearance();
  return App(std::move(runtime));
}

}  // namespace webapp
