#pragma once

// Test names for parameterised cases: each case is named by its `name` member,
// so that its test name says which case runs and is the same in every build.

#include <gtest/gtest.h>

#include <string>

namespace quarnel_testing {

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace quarnel_testing
