#pragma once

#include "platform/AppSeam.h"

#include <cstdio>

// The application of command-line tools and benchmarks: factory settings,
// no status bar, and message boxes written to a stream (standard error by
// default, none when quiet) and answered with the box's default answer.
class CConsoleAppServices : public IAppServices {
public:
    tCoreSettings m_Settings;

    explicit CConsoleAppServices(std::FILE* pMessages = stderr) : m_pMessages(pMessages) {}

    const tCoreSettings& Settings() const override { return m_Settings; }
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                      unsigned nHelpId = 0) override;
    bool IsScriptRunning() const override { return false; }
    void SetProgress(long, long, bool) override {}
    void SetStatusText(const std::string&) override {}
    void EndProgress() override {}
    void StopDisplayCachePass(bool) override {}

private:
    std::FILE* m_pMessages;
};
