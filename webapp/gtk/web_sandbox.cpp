#include "webapp/gtk/web_sandbox.hpp"

#include <gdk/gdkwayland.h>

#include <cstring>
#include <string>

#include "webapp/base/gobject_ptr.hpp"

#ifndef WEBAPP_BWRAP_PROGRAM
#error "WEBAPP_BWRAP_PROGRAM must name the bubblewrap that WebKit runs"
#endif

namespace webapp {
namespace {

// WebKit reads its switch as "off unless it is 0".
bool turned_off_by_user() {
  const char* value = g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  return value && std::strcmp(value, "0") != 0;
}

// bwrap's complaint on one line.
std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
    text.replace(at, 1, "; ");
  return text;
}

// Makes the namespaces WebKit asks bwrap for, with a fresh /proc as it does, and runs
// nothing of note inside (about 15 ms). Answers what bwrap said when it could not.
std::string namespace_problem() {
  // What runs inside is bwrap itself, asked for its version: it is there wherever bwrap is.
  const char* argv[] = {WEBAPP_BWRAP_PROGRAM,
                        "--die-with-parent",
                        "--unshare-pid",
                        "--unshare-uts",
                        "--unshare-net",
                        "--unshare-ipc",
                        "--ro-bind",
                        "/",
                        "/",
                        "--proc",
                        "/proc",
                        "--dev",
                        "/dev",
                        "--",
                        WEBAPP_BWRAP_PROGRAM,
                        "--version",
                        nullptr};
  gchar* err_text = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                   nullptr, nullptr, &err_text, &status, &error);
  GCharPtr err(err_text);
  if (!ran) {
    GErrorPtr owned(error);
    return std::string("cannot run ") + WEBAPP_BWRAP_PROGRAM + ": " + owned->message;
  }
  if (g_spawn_check_wait_status(status, nullptr)) return {};
  std::string said = one_line(err ? err.get() : "");
  return said.empty() ? std::string(WEBAPP_BWRAP_PROGRAM) + " failed" : said;
}

// WebKit binds the compositor's socket as the runtime folder joined with WAYLAND_DISPLAY, so
// an absolute name (a socket anywhere) is never bound and the web process cannot draw.
void bind_wayland_socket(WebKitWebContext* context) {
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return;
  const char* socket = g_getenv("WAYLAND_DISPLAY");
  if (socket && socket[0] == '/') webkit_web_context_add_path_to_sandbox(context, socket, TRUE);
}

}  // namespace

Result<void> confine_web_processes(WebKitWebContext* context) {
  if (!turned_off_by_user()) {
    if (const auto problem = namespace_problem(); !problem.empty()) {
      return fail(
          "cannot start the sandbox that web pages run in: " + problem +
          "; it needs a system that lets programs make user namespaces (allow them in the "
          "kernel or container, for example user.max_user_namespaces above 0); "
          "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 runs web pages without it, at your own "
          "risk");
    }
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  bind_wayland_socket(context);
  return {};
}

}  // namespace webapp
