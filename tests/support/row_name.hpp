#pragma once
// Names each row of a parameterized test by its `name` field, so that a failing row names
// itself in the test's name.

#include <gtest/gtest.h>

#include <string>

namespace webapp::testing {

template <typename Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

}  // namespace webapp::testing
