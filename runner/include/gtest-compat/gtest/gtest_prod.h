// FRIEND_TEST for production code, as in GoogleTest: it befriends the class
// that TEST(Suite, Name) or TEST_F declares.
#pragma once

#if !defined(FRIEND_TEST)
#define FRIEND_TEST(suite, name) friend class suite##_##name##_Test
#endif
