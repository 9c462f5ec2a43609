// GoogleTest's tools for testing failures themselves are not part of the
// runner's GoogleTest layer.
#pragma once

#error "gtest/gtest-spi.h (EXPECT_FATAL_FAILURE, EXPECT_NONFATAL_FAILURE, ScopedFakeTestPartResultReporter) is not offered by testrun::gtest: a case cannot catch the failures it reports"
