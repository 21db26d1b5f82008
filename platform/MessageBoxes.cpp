/*
 * Sends message boxes to the service installed last, held in one atomic pointer, or to standard
 * error without one.
 */
#include "platform/MessageBoxes.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<IMessageBoxes*> g_pInstalled{nullptr};

}  // namespace

CMessageBoxesInstall::CMessageBoxesInstall(IMessageBoxes& boxes) : m_pPrevious(g_pInstalled.exchange(&boxes)) {}

CMessageBoxesInstall::~CMessageBoxesInstall()
{
    // Installs must end in reverse order, since this puts back the saved pointer whatever is
    // installed now.
    g_pInstalled.store(m_pPrevious);
}

int ProgramMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags, unsigned nHelpId)
{
    if (IMessageBoxes* pBoxes = g_pInstalled.load())
        return pBoxes->MessageBox(strText, strCaption, nFlags, nHelpId);
    std::fprintf(stderr, "%s: %s\n", strCaption.c_str(), strText.c_str());
    return DefaultBoxAnswer(nFlags);
}
