// Parameterised cases are named after their own name field in test output.
#ifndef TAVRELCOM_TEST_CASE_NAME_H
#define TAVRELCOM_TEST_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

template <class Case> std::string CaseName(const testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

#endif
