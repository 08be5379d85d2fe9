#pragma once
// When to try a failed page load again: which failures a later attempt can mend, and the
// growing, randomised wait between attempts. Plain values, so both can be checked without a
// window.

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <random>

namespace webapp {

// The waits between attempts to load a page that failed for a network reason: steps of
// `first`, then doubling, never more than `longest`.
struct LoadRetryDelays {
  std::chrono::milliseconds first{std::chrono::seconds(5)};
  std::chrono::milliseconds longest{std::chrono::seconds(60)};

  // Bounds any caller's figures: no step shorter than kShortestRetryStep (0 would be a
  // reload loop, a negative wait a timer of 49 days), none longer than kLongestRetryStep,
  // and `longest` never below `first`.
  LoadRetryDelays clamped() const noexcept;
};

inline constexpr std::chrono::milliseconds kShortestRetryStep{100};
inline constexpr std::chrono::milliseconds kLongestRetryStep{std::chrono::hours(1)};
// The most the network's return delays the attempt it brings forward.
inline constexpr std::chrono::milliseconds kNetworkReturnSpread{2000};

// Whether a main-frame load failure with this error may succeed if the same URL is loaded
// again later: the name lookup, the connection or the transfer failed, or the connection
// closed in the middle of the TLS handshake. A certificate does not change by waiting, and a
// cancelled load or a policy decision is no failure of the network, so none of those is.
bool is_network_failure(GQuark domain, int code) noexcept;

// The schedule of one run of attempts. Each step has a nominal delay; the wait actually used
// is drawn at random between half of it and all of it, so that many shells which lost the
// network together do not come back together, nor stay in step afterwards. Each attempt made
// on time moves to the next step. Not "full jitter" (anywhere in [0, step]): a draw near 0
// would come right after the failure, a reload loop against a server that has just refused,
// and the mean wait would halve; half the step still spreads a crowd over 2.5 s at the first
// step and 30 s at the cap. One attempt per step may go early (the network came back):
// it does not move on, so a network that flaps still waits out every step before the next.
class RetryBackoff {
 public:
  // Each schedule draws from a generator of its own, seeded from the system's entropy: two
  // shells never share a sequence of waits.
  explicit RetryBackoff(LoadRetryDelays delays = {}) noexcept;

  // The step's nominal delay: first, doubled per step, at most longest.
  std::chrono::milliseconds step_delay() const noexcept;
  // The wait before the next attempt: uniformly random in [step_delay() / 2, step_delay()].
  std::chrono::milliseconds draw_wait() noexcept;
  // How long after the network's return the early attempt goes: uniformly random in
  // [0, kNetworkReturnSpread].
  std::chrono::milliseconds draw_network_return_delay() noexcept;
  // An attempt was made when its wait ran out.
  void attempted_on_time() noexcept;
  // Whether the pending attempt may go early instead; true at most once per step.
  bool take_early_attempt() noexcept;
  // Back to the first step, for the next run of failures.
  void reset() noexcept;

  int step() const noexcept { return m_step; }
  const LoadRetryDelays& delays() const noexcept { return m_delays; }

 private:
  std::chrono::milliseconds draw(std::chrono::milliseconds low,
                                 std::chrono::milliseconds high) noexcept;

  LoadRetryDelays m_delays;
  int m_step = 0;
  bool m_early_taken = false;
  std::mt19937_64 m_random;
};

}  // namespace webapp
