// Parameterised cases are named after their own name field in test output.
#pragma once

#include <gtest/gtest.h>

#include <string>

template <class Case> std::string CaseName(const testing::TestParamInfo<Case> &info) {
    return info.param.name;
}
