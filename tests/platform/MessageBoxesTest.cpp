/*
 * Checks who answers ProgramMessageBox: the service installed last, or, when there is none, a
 * default answer with the text written to standard error.
 */
#include "platform/MessageBoxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives the same answer to each call and records it as "caption|text|flags|help id", with the
// caption first although the call passes the text first.
class CRecordingBoxes : public IMessageBoxes {
public:
    explicit CRecordingBoxes(int nAnswer) : m_nAnswer(nAnswer) {}
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                   unsigned nHelpId) override
    {
        m_Calls.push_back(strCaption + "|" + strText + "|" + std::to_string(nFlags) + "|" + std::to_string(nHelpId));
        return m_nAnswer;
    }
    int m_nAnswer;
    std::vector<std::string> m_Calls;
};

}  // namespace

TEST(MessageBoxes, TheInstalledServiceAnswersAndTheOneBeforeComesBack)
{
    CRecordingBoxes outer(MbIdNo), inner(MbIdCancel);
    {
        CMessageBoxesInstall installOuter(outer);
        EXPECT_EQ(ProgramMessageBox("Go on?", "Q", MbYesNo, 7), MbIdNo);
        {
            CMessageBoxesInstall installInner(inner);
            EXPECT_EQ(ProgramMessageBox("Stop?", "R", MbOkCancel), MbIdCancel);
        }
        // The inner installation ended with its block, so the outer service must answer again.
        EXPECT_EQ(ProgramMessageBox("Again?", "S", MbYesNo), MbIdNo);
    }
    // 4 is MbYesNo and 1 is MbOkCancel; a help id left out of the call arrives as 0.
    EXPECT_EQ(outer.m_Calls, (std::vector<std::string>{"Q|Go on?|4|7", "S|Again?|4|0"}));
    EXPECT_EQ(inner.m_Calls, (std::vector<std::string>{"R|Stop?|1|0"}));
}

TEST(MessageBoxes, WithoutAServiceTheDefaultIsAnsweredAndTheTextWritten)
{
    struct tCase {
        unsigned nFlags;
        int nAnswer;
    };
    // The default is the first button, and MbNextAnswer moves it to the second: yes becomes no, OK
    // becomes cancel.
    for (const tCase& c : {tCase{MbOk, MbIdOk}, tCase{MbYesNo | MbShowAlways, MbIdYes},
                           tCase{MbYesNo | MbNextAnswer, MbIdNo}, tCase{MbOkCancel | MbNextAnswer, MbIdCancel}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ProgramMessageBox("No images available", "Difference Image Display", c.nFlags), c.nAnswer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Difference Image Display: No images available\n");
    }
}
