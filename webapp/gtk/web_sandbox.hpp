#pragma once
// WebKit's sandbox for the web processes, which run the pages' code: each gets its own mount,
// pid, network and uts namespaces under bubblewrap, a seccomp filter and no new privileges,
// and sees only the system's libraries and data, the display and what is added here.

#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <string>

#include "webapp/base/result.hpp"
#include "webapp/base/unique_fd.hpp"

namespace webapp {

// Whether bubblewrap can make its namespaces here, asked of bwrap itself (about 15 ms), so
// that it runs while the toolkit and WebKit start. Without them WebKit would end the
// application when it starts the first web process. Nothing is asked when the user has turned
// the sandbox off with WebKit's own WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS.
class SandboxCheck {
 public:
  static SandboxCheck start();
  SandboxCheck(SandboxCheck&& other) noexcept;
  SandboxCheck& operator=(SandboxCheck&&) = delete;
  ~SandboxCheck();

  // Waits for the answer: empty, or why bwrap could not make them. Asked once.
  std::string problem();

 private:
  SandboxCheck() = default;
  pid_t m_pid = -1;
  UniqueFd m_errors;  // bwrap's standard error
  std::string m_start_failure;
};

// Turns the sandbox on for `context`, before its first view, once `check` found nothing in the
// way; otherwise fails, naming the cause and what the user can do.
Result<void> confine_web_processes(WebKitWebContext* context, SandboxCheck& check);

}  // namespace webapp
