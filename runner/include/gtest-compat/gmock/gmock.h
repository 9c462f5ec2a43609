// GoogleMock's header name for the layer's matchers: EXPECT_THAT and
// ASSERT_THAT, the matchers, testing::Matcher and the MATCHER macros (see
// testrun/gtest_matchers.hpp). Mocks are not offered: each of their names
// fails to compile with a message that says so.
#pragma once

#include "testrun/gtest.hpp"
#include "testrun/gtest_matchers.hpp"

#define TESTRUN_GMOCK_DETAIL_NO_MOCKS_WHY                                                                       \
    "mocks (MOCK_METHOD, EXPECT_CALL, ON_CALL, NiceMock, StrictMock) are not offered by testrun::gtest: write " \
    "a fake of the interface by hand"

// A declaration, so that it stands where MOCK_METHOD does: in a class.
#define TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(name) \
    static_assert(false, #name ": " TESTRUN_GMOCK_DETAIL_NO_MOCKS_WHY)
#define MOCK_METHOD(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_METHOD)
#define MOCK_METHOD0(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_METHOD0)
#define MOCK_METHOD1(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_METHOD1)
#define MOCK_METHOD2(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_METHOD2)
#define MOCK_METHOD3(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_METHOD3)
#define MOCK_METHOD4(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_METHOD4)
#define MOCK_METHOD5(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_METHOD5)
#define MOCK_CONST_METHOD0(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_CONST_METHOD0)
#define MOCK_CONST_METHOD1(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_CONST_METHOD1)
#define MOCK_CONST_METHOD2(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_CONST_METHOD2)
#define MOCK_CONST_METHOD3(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_DECLARATION(MOCK_CONST_METHOD3)

// An expression, so that it stands where EXPECT_CALL does: a statement.
#define TESTRUN_GMOCK_DETAIL_NO_MOCK_EXPRESSION(name) \
    ([] { static_assert(false, #name ": " TESTRUN_GMOCK_DETAIL_NO_MOCKS_WHY); }())
#define EXPECT_CALL(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_EXPRESSION(EXPECT_CALL)
#define ON_CALL(...) TESTRUN_GMOCK_DETAIL_NO_MOCK_EXPRESSION(ON_CALL)

namespace testing {
namespace internal {

template <class Mock>
struct MockNotOffered {
    static_assert(always_false<Mock>, "NiceMock, StrictMock and NaggyMock: " TESTRUN_GMOCK_DETAIL_NO_MOCKS_WHY);
};

}  // namespace internal

template <class Mock>
using NiceMock = internal::MockNotOffered<Mock>;
template <class Mock>
using StrictMock = internal::MockNotOffered<Mock>;
template <class Mock>
using NaggyMock = internal::MockNotOffered<Mock>;

}  // namespace testing
