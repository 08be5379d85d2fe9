#include "webapp/gtk/web_sandbox.hpp"

#include <gdk/gdkwayland.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <utility>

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

// WebKit binds the compositor's socket as the runtime folder joined with WAYLAND_DISPLAY, so
// an absolute name (a socket anywhere) is never bound and the web process cannot draw.
void bind_wayland_socket(WebKitWebContext* context) {
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return;
  const char* socket = g_getenv("WAYLAND_DISPLAY");
  if (socket && socket[0] == '/') webkit_web_context_add_path_to_sandbox(context, socket, TRUE);
}

}  // namespace

SandboxCheck SandboxCheck::start() {
  SandboxCheck check;
  if (turned_off_by_user()) return check;
  // The namespaces WebKit asks bwrap for, with a fresh /proc as it makes; what runs inside is
  // bwrap itself, asked for its version (it is there wherever bwrap is).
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
  GPid pid = -1;
  gint errors = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<gchar**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
          nullptr, &pid, nullptr, nullptr, &errors, &error)) {
    GErrorPtr owned(error);
    check.m_start_failure = std::string("cannot run ") + WEBAPP_BWRAP_PROGRAM + ": " +
                            (owned ? owned->message : "unknown error");
    return check;
  }
  check.m_pid = pid;
  check.m_errors.reset(errors);
  return check;
}

SandboxCheck::SandboxCheck(SandboxCheck&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_errors(std::move(other.m_errors)),
      m_start_failure(std::move(other.m_start_failure)) {}

SandboxCheck::~SandboxCheck() {
  // Not asked (start-up failed before): bwrap ends by itself within milliseconds.
  if (m_pid > 0) (void)problem();
}

std::string SandboxCheck::problem() {
  if (m_pid <= 0) return std::exchange(m_start_failure, {});
  std::string said;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(m_errors.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (said.size() < 4096) said.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  m_errors.reset();
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(m_pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  g_spawn_close_pid(std::exchange(m_pid, -1));
  if (waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  said = one_line(std::move(said));
  return said.empty() ? std::string(WEBAPP_BWRAP_PROGRAM) + " failed" : said;
}

Result<void> confine_web_processes(WebKitWebContext* context, SandboxCheck& check) {
  if (const auto problem = check.problem(); !problem.empty()) {
    return fail("cannot start the sandbox that web pages run in: " + problem +
                "; it needs a system that lets programs make user namespaces (allow them in the "
                "kernel or container, for example user.max_user_namespaces above 0); "
                "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 runs web pages without it, at your own "
                "risk");
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  bind_wayland_socket(context);
  return {};
}

}  // namespace webapp
