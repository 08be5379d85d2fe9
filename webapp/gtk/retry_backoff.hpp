#pragma once
// When to try a failed page load again: which failures a later attempt can mend, and the
// growing wait between attempts. Plain values, so both can be checked without a window.

#include <glib.h>

#include <chrono>

namespace webapp {

// The waits between attempts to load a page that failed for a network reason: `first`, then
// doubling, never more than `longest`.
struct LoadRetryDelays {
  std::chrono::milliseconds first{std::chrono::seconds(5)};
  std::chrono::milliseconds longest{std::chrono::seconds(60)};
};

// Whether a main-frame load failure with this error may succeed if the same URL is loaded
// again later: the name lookup, the connection or the transfer failed. A certificate does
// not change by waiting, and a cancelled load or a policy decision is no failure of the
// network, so none of those is.
bool is_network_failure(GQuark domain, int code) noexcept;

// The schedule of one run of attempts. The step's delay is the wait before the next attempt;
// each attempt made on time moves to the next step. One attempt per step may go early (the
// network came back): it does not move on, so a network that flaps still waits out every
// step's delay before the step after it.
class RetryBackoff {
 public:
  explicit RetryBackoff(LoadRetryDelays delays = {}) noexcept : m_delays(delays) {}

  // The wait before the next attempt, at this step.
  std::chrono::milliseconds delay() const noexcept;
  // An attempt was made when its wait ran out.
  void attempted_on_time() noexcept;
  // Whether the pending attempt may go now instead; true at most once per step.
  bool take_early_attempt() noexcept;
  // Back to the first step, for the next run of failures.
  void reset() noexcept;

  int step() const noexcept { return m_step; }

 private:
  LoadRetryDelays m_delays;
  int m_step = 0;
  bool m_early_taken = false;
};

}  // namespace webapp
