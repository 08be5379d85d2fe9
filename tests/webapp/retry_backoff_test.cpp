// Which failed page loads are tried again, and the waits between the attempts.

#include "webapp/gtk/retry_backoff.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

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
    {"tls not tls", tls, G_TLS_ERROR_NOT_TLS, false},
    {"tls eof", tls, G_TLS_ERROR_EOF, false},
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

// The waits a run of failures sees when every attempt is made on time.
std::vector<milliseconds> on_time_waits(RetryBackoff& backoff, int count) {
  std::vector<milliseconds> waits;
  for (int i = 0; i < count; ++i) {
    waits.push_back(backoff.delay());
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
  EXPECT_EQ(backoff.delay(), seconds(60));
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
  ASSERT_EQ(backoff.delay(), seconds(40));
  backoff.reset();
  EXPECT_EQ(backoff.delay(), seconds(5));
}

TEST(RetryBackoff, OneEarlyAttemptPerStepAndItKeepsTheStep) {
  RetryBackoff backoff;
  backoff.attempted_on_time();
  ASSERT_EQ(backoff.delay(), seconds(10));
  // Reports come in bursts: only the first brings the attempt forward.
  EXPECT_TRUE(backoff.take_early_attempt());
  EXPECT_FALSE(backoff.take_early_attempt());
  EXPECT_FALSE(backoff.take_early_attempt());
  // The early attempt neither resets the back-off nor moves it on: the failure after it
  // waits this step's delay again, and no report can cut that wait short.
  EXPECT_EQ(backoff.delay(), seconds(10));
  EXPECT_FALSE(backoff.take_early_attempt());
  // The attempt made on time opens the next step, which may go early once.
  backoff.attempted_on_time();
  EXPECT_EQ(backoff.delay(), seconds(20));
  EXPECT_TRUE(backoff.take_early_attempt());
  EXPECT_FALSE(backoff.take_early_attempt());
}

TEST(RetryBackoff, ResetAllowsAnEarlyAttemptAgain) {
  RetryBackoff backoff;
  ASSERT_TRUE(backoff.take_early_attempt());
  backoff.reset();
  EXPECT_TRUE(backoff.take_early_attempt());
}

}  // namespace
}  // namespace webapp
