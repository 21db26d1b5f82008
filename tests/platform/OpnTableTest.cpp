#include "platform/OpnTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// The script codes are what a script's request carries across threads; each
// must name one operation, and each operation's code must lead back to it.
TEST(OpnTable, ScriptCodesNameOneOperationEach)
{
    std::set<int> seen;
    for (int nType = 0; nType < kOpnTypeCount; ++nType) {
        const tOpnDesc& d = OpnDesc(nType);
        if (d.scriptCode == ScriptOpnNone)
            continue;
        SCOPED_TRACE(d.szCaption);
        EXPECT_TRUE(seen.insert(d.scriptCode).second) << "code " << d.scriptCode << " is used twice";
        const tOpnDesc* pBack = OpnByScriptCode(d.scriptCode);
        ASSERT_NE(pBack, nullptr);
        EXPECT_EQ(pBack->type, d.type);
    }
    // The codes a script can send run from Calibrate (0) to Split (9).
    EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (const int nCode : {-1, 10, 1000})
        EXPECT_EQ(OpnByScriptCode(nCode), nullptr) << nCode;
}

TEST(OpnTable, TypesOutsideTheTableGetTheNeutralEntry)
{
    for (const int nType : {0, -3, kOpnTypeCount, 1000}) {
        const tOpnDesc& d = OpnDesc(nType);
        EXPECT_STREQ(d.szCaption, "Operation") << nType;
        EXPECT_EQ(d.queue, tOpnQueueKind::None) << nType;
        EXPECT_EQ(d.title, tOpnTitleKind::None) << nType;
        EXPECT_STREQ(d.szStartStatus, "") << nType;
    }
}

// Every operation the queue gives a result document makes a titled image
// whose header names its sources; the others make no titled image.
TEST(OpnTable, ResultOperationsHaveTitles)
{
    for (int nType = 1; nType < kOpnTypeCount; ++nType) {
        const tOpnDesc& d = OpnDesc(nType);
        SCOPED_TRACE(d.szCaption);
        const bool bResult = d.queue == tOpnQueueKind::Result || d.type == OpnRegister;
        EXPECT_EQ(d.title != tOpnTitleKind::None, bResult);
        if (d.title == tOpnTitleKind::Suffix || d.title == tOpnTitleKind::Channel) {
            EXPECT_NE(d.szTitleSuffix, nullptr);
        }
        if (d.title == tOpnTitleKind::Fixed) {
            EXPECT_NE(d.szTitleBase, nullptr);
        }
        EXPECT_FALSE(d.bNeedsNormalImage && d.bNeedsCalibrationFrame);
        EXPECT_NE(std::string(d.szCaption), "");
    }
}
