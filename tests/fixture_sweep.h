// Sweeps of the program over the MSP fixtures as value-parameterized tests:
// one test per fixture file, so that each is a test of its own for CTest,
// short, and run beside the others.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/test_support.h"

namespace testing_support {

// The test name of a fixture file: its name without the extension, each
// character that is not a letter or digit made "_".
inline std::string fixture_test_name(const std::string& file) {
  std::string name = file.substr(0, file.rfind('.'));
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace testing_support

// Instantiates the value-parameterized `suite` (parameter: the file name in
// tests/data/msp) once for every MSP fixture.
#define INSTANTIATE_FOR_EVERY_MSP_FIXTURE(suite)                                                       \
  INSTANTIATE_TEST_SUITE_P(Msp, suite, ::testing::ValuesIn(testing_support::msp_fixture_names()), \
                           [](const ::testing::TestParamInfo<std::string>& info) {                  \
                             return testing_support::fixture_test_name(info.param);                 \
                           })
