/*
 * Checks the exact text of joined paths and of tilde expansion against a fixed HOME.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(Paths, JoinAndHome) {
    EXPECT_EQ(platform::JoinPath("/data", "x.bin"), "/data/x.bin");
    // The root's own slash serves as the separator.
    EXPECT_EQ(platform::JoinPath("/", "x.bin"), "/x.bin");
    ::setenv("HOME", "/home/op", 1);
    EXPECT_EQ(platform::ExpandHome("~/RAW/cadu.bin"), "/home/op/RAW/cadu.bin");
    EXPECT_EQ(platform::ExpandHome("~"), "/home/op");
    // A tilde followed by a name is left as it stands.
    EXPECT_EQ(platform::ExpandHome("~x/a"), "~x/a");
    EXPECT_EQ(platform::ExpandHome("/abs"), "/abs");
}
