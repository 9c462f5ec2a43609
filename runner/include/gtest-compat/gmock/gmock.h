// GoogleMock is not part of the runner's GoogleTest layer.
#pragma once

#error "GoogleMock (gmock/gmock.h: mocks, matchers, EXPECT_THAT) is not offered by testrun::gtest"
