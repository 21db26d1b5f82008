/*
 * Turns a message box into one line of output and an immediate answer taken from its button set.
 */
#include "platform/ConsoleAppServices.h"

int CConsoleAppServices::AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                                       unsigned)
{
    if (m_pMessages) {
        std::string strLine = strText;
        // A "\r\n" pair becomes two spaces, keeping the text on one line.
        for (char& c : strLine)
            if (c == '\r' || c == '\n')
                c = ' ';
        std::fprintf(m_pMessages, "%s: %s\n", strCaption.c_str(), strLine.c_str());
    }
    const unsigned nButtons = nFlags & MbButtonsMask;
    return (nButtons == MbYesNo || nButtons == MbYesNoCancel || nButtons == MbYesNoCancelNoToAll) ? MbIdYes : MbIdOk;
}
