// Which failed page loads are tried again, and the waits between the attempts.

#include "webapp/gtk/retry_backoff.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace webapp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct FailureCase {
  const char* what;
  GQuark (*domain)();
  int code;
  bool retried;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class LoadFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoadFailures, AreRetriedOnlyWhenTheNetworkFailed) {
  const auto& c = GetParam();
  EXPECT_EQ(is_network_failure(c.domain(), c.code), c.retried) << c.what;
}

GQuark resolver() { return G_RESOLVER_ERROR; }
GQuark io() { return G_IO_ERROR; }
GQuark tls() { return G_TLS_ERROR; }
GQuark webkit_network() { return WEBKIT_NETWORK_ERROR; }
GQuark webkit_policy() { return WEBKIT_POLICY_ERROR; }
GQuark webkit_download() { return WEBKIT_DOWNLOAD_ERROR; }
GQuark other() { return g_quark_from_static_string("some-other-error-quark"); }

// The codes as WebKitGTK 2.50 reports them for each way a load can fail.
const FailureCase kFailures[] = {
    {"name not found", resolver, G_RESOLVER_ERROR_NOT_FOUND, true},
    {"name lookup failed for now", resolver, G_RESOLVER_ERROR_TEMPORARY_FAILURE, true},
    {"resolver internal error", resolver, G_RESOLVER_ERROR_INTERNAL, false},
    {"connection refused", io, G_IO_ERROR_CONNECTION_REFUSED, true},
    {"connection reset", io, G_IO_ERROR_CONNECTION_CLOSED, true},
    {"empty reply", io, G_IO_ERROR_PARTIAL_INPUT, true},
    {"timed out", io, G_IO_ERROR_TIMED_OUT, true},
    {"network unreachable", io, G_IO_ERROR_NETWORK_UNREACHABLE, true},
    {"host unreachable", io, G_IO_ERROR_HOST_UNREACHABLE, true},
    {"io cancelled", io, G_IO_ERROR_CANCELLED, false},
    {"io permission denied", io, G_IO_ERROR_PERMISSION_DENIED, false},
    {"io not found (a missing file)", io, G_IO_ERROR_NOT_FOUND, false},
    {"io generic failure", io, G_IO_ERROR_FAILED, false},
    {"tls bad certificate", tls, G_TLS_ERROR_BAD_CERTIFICATE, false},
    {"tls handshake", tls, G_TLS_ERROR_HANDSHAKE, false},
    {"tls misc (a fatal alert)", tls, G_TLS_ERROR_MISC, false},
    {"tls certificate required", tls, G_TLS_ERROR_CERTIFICATE_REQUIRED, false},
    {"tls inappropriate fallback", tls, G_TLS_ERROR_INAPPROPRIATE_FALLBACK, false},
    // glib-networking's report of a connection closed during the first handshake.
    {"tls handshake closed by the peer", tls, G_TLS_ERROR_NOT_TLS, true},
    {"tls connection closed unexpectedly", tls, G_TLS_ERROR_EOF, true},
    {"webkit cancelled", webkit_network, WEBKIT_NETWORK_ERROR_CANCELLED, false},
    {"webkit transport", webkit_network, WEBKIT_NETWORK_ERROR_TRANSPORT, false},
    {"webkit unknown protocol", webkit_network, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, false},
    {"webkit file does not exist", webkit_network, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, false},
    {"policy: interrupted by a policy change", webkit_policy,
     WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false},
    {"policy: cannot show the type", webkit_policy, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE,
     false},
    {"policy: port blocked", webkit_policy, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, false},
    {"download error", webkit_download, WEBKIT_DOWNLOAD_ERROR_NETWORK, false},
    // Codes of the network domains, but in another domain, mean nothing here.
    {"other domain, refused's code", other, G_IO_ERROR_CONNECTION_REFUSED, false},
    {"other domain, not found's code", other, G_RESOLVER_ERROR_NOT_FOUND, false},
};

INSTANTIATE_TEST_SUITE_P(Table, LoadFailures, ::testing::ValuesIn(kFailures));

// The steps a run of failures goes through when every attempt is made on time.
std::vector<milliseconds> on_time_waits(RetryBackoff& backoff, int count) {
  std::vector<milliseconds> waits;
  for (int i = 0; i < count; ++i) {
    waits.push_back(backoff.step_delay());
    backoff.attempted_on_time();
  }
  return waits;
}

TEST(RetryBackoff, DoublesFromFiveSecondsToAMinuteAndStaysThere) {
  RetryBackoff backoff;
  const std::vector<milliseconds> expected{seconds(5),  seconds(10), seconds(20), seconds(40),
                                           seconds(60), seconds(60), seconds(60)};
  EXPECT_EQ(on_time_waits(backoff, 7), expected);
  // However long the network stays away, the wait neither grows nor wraps round.
  on_time_waits(backoff, 10000);
  EXPECT_EQ(backoff.step_delay(), seconds(60));
}

TEST(RetryBackoff, FollowsTheGivenDelays) {
  RetryBackoff backoff({milliseconds(300), milliseconds(1000)});
  const std::vector<milliseconds> expected{milliseconds(300), milliseconds(600), milliseconds(1000),
                                           milliseconds(1000)};
  EXPECT_EQ(on_time_waits(backoff, 4), expected);
}

TEST(RetryBackoff, ALongestBelowTheFirstWaitKeepsTheFirst) {
  RetryBackoff backoff({seconds(5), seconds(1)});
  const std::vector<milliseconds> expected{seconds(5), seconds(5)};
  EXPECT_EQ(on_time_waits(backoff, 2), expected);
}

TEST(RetryBackoff, ResetStartsTheNextRunAtTheFirstWait) {
  RetryBackoff backoff;
  on_time_waits(backoff, 3);
  ASSERT_EQ(backoff.step_delay(), seconds(40));
  backoff.reset();
  EXPECT_EQ(backoff.step_delay(), seconds(5));
}

TEST(RetryBackoff, OneEarlyAttemptPerStepAndItKeepsTheStep) {
  RetryBackoff backoff;
  backoff.attempted_on_time();
  ASSERT_EQ(backoff.step_delay(), seconds(10));
  // Reports come in bursts: only the first brings the attempt forward.
  EXPECT_TRUE(backoff.take_early_attempt());
  EXPECT_FALSE(backoff.take_early_attempt());
  EXPECT_FALSE(backoff.take_early_attempt());
  // The early attempt neither resets the back-off nor moves it on: the failure after it
  // waits this step's delay again, and no report can cut that wait short.
  EXPECT_EQ(backoff.step_delay(), seconds(10));
  EXPECT_FALSE(backoff.take_early_attempt());
  // The attempt made on time opens the next step, which may go early once.
  backoff.attempted_on_time();
  EXPECT_EQ(backoff.step_delay(), seconds(20));
  EXPECT_TRUE(backoff.take_early_attempt());
  EXPECT_FALSE(backoff.take_early_attempt());
}

// Whatever a caller asks for, every step is a timer GLib can run: neither 0 (a reload loop)
// nor negative (a timer of 49 days), nor beyond an hour, and the doubling never overflows.
struct DelayCase {
  const char* what;
  LoadRetryDelays asked;
  std::vector<milliseconds> steps;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.what; }

class ClampedDelays : public ::testing::TestWithParam<DelayCase> {};

TEST_P(ClampedDelays, EveryStepIsASaneTimer) {
  const auto& c = GetParam();
  RetryBackoff backoff(c.asked);
  EXPECT_EQ(on_time_waits(backoff, static_cast<int>(c.steps.size())), c.steps);
  // Far along, the step neither wraps round nor leaves the bounds.
  on_time_waits(backoff, 100000);
  EXPECT_EQ(backoff.step_delay(), c.steps.back());
  for (int i = 0; i < 1000; ++i) {
    const auto wait = backoff.draw_wait();
    ASSERT_GE(wait, kShortestRetryStep / 2);
    ASSERT_LE(wait, kLongestRetryStep);
  }
}

constexpr auto kMax = milliseconds::max();
constexpr auto kMin = milliseconds::min();
const DelayCase kDelayCases[] = {
    {"longest at the largest duration",
     {seconds(5), kMax},
     {seconds(5), seconds(10), seconds(20), seconds(40), seconds(80), seconds(160), seconds(320),
      seconds(640), seconds(1280), seconds(2560), kLongestRetryStep}},
    {"both at the largest duration", {kMax, kMax}, {kLongestRetryStep, kLongestRetryStep}},
    {"zero", {milliseconds(0), milliseconds(0)}, {kShortestRetryStep, kShortestRetryStep}},
    {"a negative first wait",
     {seconds(-5), seconds(60)},
     {milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800),
      milliseconds(1600), milliseconds(3200), milliseconds(6400), milliseconds(12800),
      milliseconds(25600), milliseconds(51200), seconds(60)}},
    {"the smallest durations", {kMin, kMin}, {kShortestRetryStep, kShortestRetryStep}},
    {"a longest below the first wait", {seconds(5), seconds(-1)}, {seconds(5), seconds(5)}},
};

INSTANTIATE_TEST_SUITE_P(Table, ClampedDelays, ::testing::ValuesIn(kDelayCases));

TEST(LoadRetryDelays, ClampedKeepsSaneFiguresAsTheyAre) {
  const LoadRetryDelays sane = LoadRetryDelays{milliseconds(250), seconds(3)}.clamped();
  EXPECT_EQ(sane.first, milliseconds(250));
  EXPECT_EQ(sane.longest, seconds(3));
}

// Each wait is drawn uniformly between half its step and the whole step: never outside,
// never the same figure every time, and spread over the whole range.
TEST(RetryBackoff, WaitsAreSpreadBetweenHalfTheStepAndTheStep) {
  RetryBackoff backoff;
  for (int step = 0; step < 6; ++step) {
    const auto nominal = backoff.step_delay();
    milliseconds low = milliseconds::max();
    milliseconds high = milliseconds::min();
    double sum = 0;
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; ++i) {
      const auto wait = backoff.draw_wait();
      ASSERT_GE(wait, nominal / 2) << "step " << step;
      ASSERT_LE(wait, nominal) << "step " << step;
      low = std::min(low, wait);
      high = std::max(high, wait);
      sum += static_cast<double>(wait.count());
    }
    const double range = static_cast<double>((nominal - nominal / 2).count());
    // Uniform draws come within 1% of either end and average three quarters of the step.
    EXPECT_LT(static_cast<double>((low - nominal / 2).count()), 0.01 * range) << "step " << step;
    EXPECT_LT(static_cast<double>((nominal - high).count()), 0.01 * range) << "step " << step;
    EXPECT_NEAR(sum / kDraws, 0.75 * static_cast<double>(nominal.count()), 0.02 * range)
        << "step " << step;
    // Drawing does not move the schedule on.
    EXPECT_EQ(backoff.step_delay(), nominal);
    backoff.attempted_on_time();
  }
}

TEST(RetryBackoff, TheNetworksReturnDelaysTheAttemptByUpToTwoSeconds) {
  RetryBackoff backoff;
  milliseconds low = milliseconds::max();
  milliseconds high = milliseconds::min();
  for (int i = 0; i < 20000; ++i) {
    const auto delay = backoff.draw_network_return_delay();
    ASSERT_GE(delay, milliseconds(0));
    ASSERT_LE(delay, seconds(2));
    low = std::min(low, delay);
    high = std::max(high, delay);
  }
  EXPECT_LT(low, milliseconds(20));
  EXPECT_GT(high, milliseconds(1980));
}

// Shells started together must not share their draws, or they would stay in step.
TEST(RetryBackoff, TwoSchedulesDrawDifferentWaits) {
  std::vector<RetryBackoff> schedules(8);
  std::vector<std::vector<milliseconds>> draws;
  for (auto& schedule : schedules) {
    std::vector<milliseconds> mine;
    for (int i = 0; i < 16; ++i) mine.push_back(schedule.draw_wait());
    draws.push_back(std::move(mine));
  }
  for (std::size_t a = 0; a < draws.size(); ++a) {
    for (std::size_t b = a + 1; b < draws.size(); ++b) {
      EXPECT_NE(draws[a], draws[b]) << "schedules " << a << " and " << b;
    }
  }
}

TEST(RetryBackoff, ResetAllowsAnEarlyAttemptAgain) {
  RetryBackoff backoff;
  ASSERT_TRUE(backoff.take_early_attempt());
  backoff.reset();
  EXPECT_TRUE(backoff.take_early_attempt());
}

}  // namespace
}  // namespace webapp
