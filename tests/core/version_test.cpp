/*
 * Pins the library's version record field by field, including both zero bytes of the four-byte
 * target code, and checks that two calls return the same pointer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vkt.h"

TEST(Version, RecordIsConstantAndExact) {
    const vktjLibVersion* v = vktjGetLibVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, vktjGetLibVersion());
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(v->release, 10);
    EXPECT_EQ(v->build, 10);
    const char code[4] = {'m', '6', 0, 0};
    EXPECT_EQ(std::memcmp(v->targetCode, code, 4), 0);
    EXPECT_STREQ(v->name, "vktjm6");
    EXPECT_STREQ(v->versionText, "v1.1 gold");
    EXPECT_STREQ(v->buildDate, "Aug  8 2001");
}
