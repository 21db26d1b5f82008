#pragma once

#include "app/ui/MessageBoxDlg.h"

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/testing.h>

#include <algorithm>
#include <string>

// The program's message box in a test: it answers without showing, after
// checking its caption and (spaces aside, as the box wraps it) its text.
template <>
class wxExpectModal<CQMMessageBoxDlg> : public wxExpectModalBase<CQMMessageBoxDlg> {
public:
    explicit wxExpectModal(int nAnswer, std::string strCaption = {}, std::string strText = {})
        : m_nAnswer(nAnswer), m_strCaption(std::move(strCaption)), m_strText(std::move(strText))
    {}

protected:
    int OnInvoked(CQMMessageBoxDlg* pDlg) const override
    {
        auto squeeze = [](std::string str) {
            std::erase_if(str, [](char ch) { return ch == ' ' || ch == '\n'; });
            return str;
        };
        std::string strShown;
        for (const std::string& strLine : pDlg->Lines())
            strShown += strLine;
        if (!m_strCaption.empty()) {
            EXPECT_EQ(pDlg->GetTitle().utf8_string(), m_strCaption);
        }
        if (!m_strText.empty()) {
            EXPECT_NE(squeeze(strShown).find(squeeze(m_strText)), std::string::npos) << strShown;
        }
        return m_nAnswer;
    }

private:
    int m_nAnswer;
    std::string m_strCaption, m_strText;
};
