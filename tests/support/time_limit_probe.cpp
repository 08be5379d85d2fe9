// A test that blocks its main thread far past its time limit, for time_limit_fails.sh: the
// program must end by itself, failing and naming the test.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/test_time_limit.hpp"

TEST(Blocked, SleepsPastItsLimit) { std::this_thread::sleep_for(std::chrono::minutes(5)); }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  webapp::testing::limit_each_test(webapp::testing::test_time_limit());
  return RUN_ALL_TESTS();
}
