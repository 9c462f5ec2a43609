// Null pointer constants written before a pointer (EXPECT_EQ(NULL, p),
// EXPECT_EQ(0, p)), nullptr on either side, and wide strings in EXPECT_STREQ
// and EXPECT_STRNE, as GoogleTest takes them. Built both ways; the verdicts
// and how far each case got are compared.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

namespace {

void reached(const char* what) { std::printf("reached %s\n", what); }

int g_value = 7;
int* const kNull = nullptr;
int* const kSomewhere = &g_value;
const char* const kNoText = nullptr;

}  // namespace

TEST(NullLiterals, HoldForANullPointer) {
    EXPECT_EQ(NULL, kNull);
    EXPECT_EQ(0, kNull);
    ASSERT_EQ(NULL, kNull);
    ASSERT_EQ(0, kNull);
    EXPECT_EQ(nullptr, kNull);
    EXPECT_EQ(kNull, nullptr);
    EXPECT_EQ(NULL, kNoText);
    ASSERT_NE(nullptr, kSomewhere);
    EXPECT_NE(kSomewhere, nullptr);
    reached("the end");
}
TEST(NullLiterals, FailForAPointerSomewhere) {
    EXPECT_EQ(NULL, kSomewhere);
    reached("past EXPECT_EQ(NULL, ...)");
    ASSERT_EQ(0, kSomewhere);
    reached("past ASSERT_EQ(0, ...)");
}
TEST(NullLiterals, NotEqualFailsForANullPointer) {
    ASSERT_NE(nullptr, kNull);
    reached("past ASSERT_NE");
}

TEST(WideStrings, Equal) {
    const wchar_t* const text = L"caf\u00e9";
    wchar_t copy[] = L"caf\u00e9";
    EXPECT_STREQ(L"caf\u00e9", text);
    ASSERT_STREQ(copy, text);
    EXPECT_STRNE(L"cafe", text);
    EXPECT_STREQ(static_cast<const wchar_t*>(nullptr), nullptr);
    EXPECT_STRNE(L"", static_cast<const wchar_t*>(nullptr));
    reached("the end");
}
TEST(WideStrings, Differ) {
    EXPECT_STREQ(L"caf\u00e9", L"cafe");
    reached("past EXPECT_STREQ");
    ASSERT_STRNE(L"same", L"same");
    reached("past ASSERT_STRNE");
}
TEST(WideStrings, NullIsNoText) {
    EXPECT_STREQ(L"", static_cast<const wchar_t*>(nullptr));
    reached("the end");
}
