#include "webapp/gtk/retry_backoff.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace webapp {

LoadRetryDelays LoadRetryDelays::clamped() const noexcept {
  LoadRetryDelays out;
  out.first = std::clamp(first, kShortestRetryStep, kLongestRetryStep);
  out.longest = std::clamp(longest, out.first, kLongestRetryStep);
  return out;
}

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
  // The connection closed before the handshake finished: the network, not the certificate.
  // glib-networking reports a close during the first handshake as "not TLS" (GnuTLS's
  // premature termination), and one after it as EOF. Certificates, failed negotiations and
  // every other TLS error do not change by waiting.
  if (domain == G_TLS_ERROR) return code == G_TLS_ERROR_NOT_TLS || code == G_TLS_ERROR_EOF;
  // WebKit's own domains (cancelled loads, policy decisions, plug-ins, downloads) are never
  // worth another attempt.
  return false;
}

RetryBackoff::RetryBackoff(LoadRetryDelays delays) noexcept : m_delays(delays.clamped()) {
  // random_device may throw where the system has no entropy source; the clock still differs
  // from one process to the next.
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  try {
    std::random_device device;
    seed ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
  }
  m_random.seed(seed ^ reinterpret_cast<std::uintptr_t>(this));
}

std::chrono::milliseconds RetryBackoff::step_delay() const noexcept {
  auto wait = m_delays.first;
  // Doubling saturates at the cap, so no step count and no figure overflows.
  for (int i = 0; i < m_step && wait < m_delays.longest; ++i) {
    wait = wait > m_delays.longest / 2 ? m_delays.longest : wait * 2;
  }
  return std::min(wait, m_delays.longest);
}

std::chrono::milliseconds RetryBackoff::draw(std::chrono::milliseconds low,
                                             std::chrono::milliseconds high) noexcept {
  std::uniform_int_distribution<std::chrono::milliseconds::rep> pick(low.count(), high.count());
  return std::chrono::milliseconds(pick(m_random));
}

std::chrono::milliseconds RetryBackoff::draw_wait() noexcept {
  const auto step = step_delay();
  return draw(step / 2, step);
}

std::chrono::milliseconds RetryBackoff::draw_network_return_delay() noexcept {
  return draw(std::chrono::milliseconds(0), kNetworkReturnSpread);
}

void RetryBackoff::attempted_on_time() noexcept {
  if (step_delay() < m_delays.longest) ++m_step;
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
