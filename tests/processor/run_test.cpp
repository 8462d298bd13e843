#include "processor/core/run.h"

#include "processor/core/plain_host.h"

#include <gtest/gtest.h>

using namespace corvana;

TEST(FamilyRecognition, FirstPrefixOfTheTableInTheWholePath) {
    const struct { const char* path; Family family; int row; } cases[] = {
        {"/home/op/RAW/cadu.bin", Family::None, -1},
        {"/x/MetopA_2019-07-15_123456.bin", Family::Metop, 0},
        {"/x/MetopB_2019-07-15_123456.bin", Family::Metop, 1},
        {"/x/MetopC_2019-07-15_123456.bin", Family::Metop, 2},
        {"/x/FY3A_2019-07-15_123456.bin", Family::Fy3, 3},
        {"/x/FY3B_2019-07-15_123456.bin", Family::Fy3, 4},
        {"/x/FY3C_2019-07-15_123456.bin", Family::Fy3, 5},
        {"/x/MN2_2019-07-15_123456.bin", Family::Meteor, 6},
        {"/x/MN22_2019-07-15_123456.bin", Family::Meteor, 7},   // "MN22_" does not contain "MN2_"
        {"/x/metopa_2019-07-15_123456.bin", Family::None, -1},  // case-sensitive
        {"/FY3B_old/MetopA_2019.bin", Family::Metop, 0},        // table order, not path order
        {"/MetopB_x/FY3A_2019.bin", Family::Metop, 1},
        {"*.bin", Family::None, -1},
    };
    for (const auto& c : cases) {
        const FamilyMatch m = RecogniseFamily(c.path);
        EXPECT_EQ(m.family, c.family) << c.path;
        EXPECT_EQ(m.row, c.row) << c.path;
    }
}

TEST(ProcessingRun, RefusesAPathWithoutPrefix) {
    PlainHost host;
    host.s.AsmIn1Edit = "/home/op/RAW/cadu.bin";
    RunValues values;
    EXPECT_EQ(ProcessingRun(host, values), RunEnd::Refused);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], "This is not Metopx_ or FY3x_ or MN2_ or MN22_ files !");
}
