#include "webapp/gtk/retry_backoff.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace webapp {

bool is_network_failure(GQuark domain, int code) noexcept {
  if (domain == G_RESOLVER_ERROR) {
    return code == G_RESOLVER_ERROR_NOT_FOUND || code == G_RESOLVER_ERROR_TEMPORARY_FAILURE;
  }
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:  // reset by the peer
      case G_IO_ERROR_PARTIAL_INPUT:      // the server closed before any answer
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return true;
      default:
        return false;
    }
  }
  // G_TLS_ERROR and WebKit's own domains (cancelled loads, policy decisions, plug-ins,
  // downloads) are never worth another attempt.
  return false;
}

std::chrono::milliseconds RetryBackoff::delay() const noexcept {
  const auto longest = std::max(m_delays.longest, m_delays.first);
  auto wait = m_delays.first;
  // Doubling stops at the cap, so no step count overflows.
  for (int i = 0; i < m_step && wait < longest && wait.count() > 0; ++i) wait *= 2;
  return std::min(wait, longest);
}

void RetryBackoff::attempted_on_time() noexcept {
  const auto wait = delay();
  if (wait.count() > 0 && wait < std::max(m_delays.longest, m_delays.first)) ++m_step;
  m_early_taken = false;
}

bool RetryBackoff::take_early_attempt() noexcept {
  if (m_early_taken) return false;
  m_early_taken = true;
  return true;
}

void RetryBackoff::reset() noexcept {
  m_step = 0;
  m_early_taken = false;
}

}  // namespace webapp
