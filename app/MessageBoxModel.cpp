/*
 * Works out what a message box call means, without any window. While a script runs, the flag bits
 * and script state decide between showing the box, showing it for a limited time and answering at
 * once; an unattended run answers at once and writes the text to a stream. Both answers come from
 * the same default rule. The other functions derive buttons, icon, help context and wrapped lines,
 * and none keeps state between calls.
 */
#include "app/MessageBoxModel.h"

#include <algorithm>
#include <ostream>
#include <string_view>

int BoxDefaultAnswer(unsigned nFlags)
{
    const bool bYesNo = (nFlags & MbButtonsMask) == MbYesNo;
    if (nFlags & AMB_DEFAULT_SECOND)
        return bYesNo ? MbIdNo : MbIdCancel;
    return bYesNo ? MbIdYes : MbIdOk;
}

bool IsUnattendedValue(const char* szValue)
{
    return szValue != nullptr && *szValue != '\0' && std::string_view(szValue) != "0";
}

int UnattendedBoxAnswer(const std::string& strText, const std::string& strCaption, unsigned nFlags, std::ostream& err)
{
    std::string strLine = strCaption.empty() ? strText : strCaption + ": " + strText;
    // Each break character becomes one space ("a\r\nb" gives two), so a box leaves exactly one
    // line in the stream.
    for (char& c : strLine)
        if (c == '\n' || c == '\r')
            c = ' ';
    err << strLine << '\n';
    err.flush();
    return BoxDefaultAnswer(nFlags);
}

tBoxDecision DecideAppMessageBox(unsigned nFlags, const tBoxScriptState& state)
{
    tBoxDecision decision;
    if (!state.bScriptThreadAlive)
        return decision;
    decision.nDefault = BoxDefaultAnswer(nFlags);
    unsigned nBits = nFlags;
    // The policy replaces the call's own show and close bits instead of adding to them. A call
    // with AMB_SHOW_SEQUENCE under a policy of AMB_SHOW_SCRIPT is shown during a script file, not
    // during a command sequence.
    if (nFlags & AMB_USE_POLICY)
        nBits = (nFlags & 0xFFu) | (state.nBoxPolicy & AMB_POLICY_MASK);
    const unsigned nShow = state.bCmdSequence ? AMB_SHOW_SEQUENCE : AMB_SHOW_SCRIPT;
    const unsigned nAutoClose = state.bCmdSequence ? AMB_AUTOCLOSE_SEQUENCE : AMB_AUTOCLOSE_SCRIPT;
    // An auto-close bit alone is enough to show the box, and it wins over a show bit.
    if ((nBits & (nShow | nAutoClose)) == 0) {
        decision.bShow = false;
        return decision;
    }
    decision.bAutoClose = (nBits & nAutoClose) != 0;
    return decision;
}

std::vector<int> BoxButtons(unsigned nFlags, unsigned nHelpId)
{
    std::vector<int> buttons;
    switch (nFlags & MbButtonsMask) {
    case MbOkCancel:
        buttons = {MbIdOk, MbIdCancel};
        break;
    case MbYesNoCancel:
        buttons = {MbIdYes, MbIdNo, MbIdCancel};
        break;
    case MbYesNo:
        buttons = {MbIdYes, MbIdNo};
        break;
    case MbYesNoCancelNoToAll:
        buttons = {MbIdYes, MbIdNo, kBoxIdNoToAll, MbIdCancel};
        break;
    default:
        buttons = {MbIdOk};
        break;
    }
    if (nHelpId != 0)
        buttons.push_back(kBoxIdHelp);
    return buttons;
}

tBoxIcon BoxIconOf(unsigned nFlags)
{
    switch (nFlags & MbIconMask) {
    case MbIconQuestion:
        return tBoxIcon::Question;
    case MbIconExclamation:
        return tBoxIcon::Exclamation;
    default:
        return tBoxIcon::Application;
    }
}

// Id 31999 gives 131072 + 31999 = 163071 and id 32000 gives 65536 + 32000 = 97536; the ranges stay
// apart while ids are below 65536.
unsigned BoxHelpContext(unsigned nHelpId)
{
    return nHelpId + (nHelpId < 32000 ? 0x20000u : 0x10000u);
}

namespace {

// The length of the UTF-8 character that starts at i (1 for a stray byte).
size_t CharLength(std::string_view str, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(str[i]);
    size_t n = 1;
    if (c >= 0xF0)
        n = 4;
    else if (c >= 0xE0)
        n = 3;
    else if (c >= 0xC0)
        n = 2;
    // A character cut off by the end of the text counts only the bytes present, which keeps the
    // reads below in bounds.
    n = std::min(n, str.size() - i);
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(str[i + k]) & 0xC0) != 0x80)
            return 1;
    }
    return n;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string TrimRight(std::string_view str)
{
    size_t n = str.size();
    while (n > 0 && IsBlank(str[n - 1]))
        --n;
    return std::string(str.substr(0, n));
}

}  // namespace

std::vector<std::string> WrapBoxText(std::string_view strText, int nLimit,
                                     const std::function<int(std::string_view)>& measure)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    size_t nLastBlank = std::string_view::npos;
    size_t i = 0;
    for (;;) {
        if (i >= strText.size()) {
            lines.push_back(TrimRight(strText.substr(nStart)));
            break;
        }
        const char c = strText[i];
        // Tested before the width, so a line that is exactly full when its break comes gives no
        // extra empty line.
        if (c == '\r' || c == '\n') {
            lines.push_back(std::string(strText.substr(nStart, i - nStart)));
            i += (c == '\r' && i + 1 < strText.size() && strText[i + 1] == '\n') ? 2 : 1;
            nStart = i;
            nLastBlank = std::string_view::npos;
            continue;
        }
        // The measured width leaves out the current character. With one unit per character and a
        // limit of 5, "ab cdefg" is full at i = 5; the blank at 2 puts the cut at 3, giving "ab"
        // and "cdefg".
        if (measure(strText.substr(nStart, i - nStart)) < nLimit) {
            if (c == ' ')
                nLastBlank = i;
            i += CharLength(strText, i);
            continue;
        }
        // The line is full: cut after its last blank, else after its last
        // '.', '/' or '\\', else before the current character; never before
        // the line's first character.
        size_t nCut = i;
        if (nLastBlank != std::string_view::npos && nLastBlank > nStart) {
            nCut = nLastBlank + 1;
        } else {
            for (size_t k = i; k-- > nStart + 1;) {
                const char p = strText[k];
                if (p == '.' || p == '/' || p == '\\') {
                    nCut = k + 1;
                    break;
                }
            }
        }
        // Reached for instance with a limit of 0, where even empty text fails the width test;
        // taking one whole character guarantees progress.
        if (nCut <= nStart)
            nCut = nStart + CharLength(strText, nStart);
        lines.push_back(TrimRight(strText.substr(nStart, nCut - nStart)));
        while (nCut < strText.size() && IsBlank(strText[nCut]))
            ++nCut;
        if (nCut >= strText.size())
            break;  // the cut took the rest: no empty last line
        // Characters carried over are measured again as part of the new line.
        nStart = i = nCut;
        nLastBlank = std::string_view::npos;
    }
    return lines;
}
