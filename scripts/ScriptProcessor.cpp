/*
 * Runs a text script in two passes: the script is parsed and checked to its end first, and the
 * commands kept from that pass are then executed. ProcessNext drives both and handles at most one
 * command a call, taking it from ParseStatement and calling the handler the routine table gives
 * for its name. Script text goes from PeekChar through PeekToken, which consumes nothing, to
 * TakeToken, which consumes it and advances a tStatementScan. Handlers resolve operands with
 * ResolveOperands, and Assign ties documents from the GUI to IDs in m_IDRecs. BeginScript has to
 * come first; m_nState then decides what a call does.
 */
#include "scripts/ScriptProcessor.h"

#include "documents/DocData.h"
#include "imagedata/Paths.h"
#include "imagedata/Text.h"
#include "platform/TextPath.h"
#include "scripts/ScriptNumbers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace {

// Character classes of the parser's allowed mask.
enum : unsigned {
    // One bit per class, so a mask can permit several at once: the 0x0680 a statement starts with
    // is ClsBang | ClsSpace | ClsLetter. ClsLetter also admits the underscore, and ClsSpace covers
    // line ends, which lets a statement run over several lines.
    ClsEquals = 0x0001,
    ClsOpenBracket = 0x0002,
    ClsCloseBracket = 0x0004,
    ClsOpenParen = 0x0008,
    ClsCloseParen = 0x0010,
    ClsQuote = 0x0020,
    ClsComma = 0x0040,
    ClsLetter = 0x0080,
    ClsDigit = 0x0100,
    ClsSpace = 0x0200,
    ClsBang = 0x0400,
    ClsDot = 0x0800,
    ClsSign = 0x1000,
};

// Parts of a statement while it is read.
enum : int {
    // Punctuation moves the parser from part to part. "a, b = Combine[1](x)" passes through
    // PartFirstWord, PartMoreIDs at the comma, PartName at '=', PartParms at '[', PartOperands at
    // '(' and PartComplete at ')'. The first word is known as an ID or a command name only by what
    // follows it.
    PartNone = 0,
    PartMoreIDs = 1,
    PartName = 2,
    PartFirstWord = 3,
    PartParms = 4,
    PartOperands = 5,
    PartComplete = 6,
};

// Letters, digits and white space without regard to any locale.
bool IsLetter(char c)
{
    // The bytes of a multi-byte UTF-8 character fail this test and the two below, whether char is
    // signed or not. Outside strings, comments and directives they are therefore unexpected
    // characters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(std::string_view text)
{
    // The range [b, e) shrinks from both ends, and the b < e tests make blank text come out empty.
    // For " a b " b stops at 1 and e at 4, which leaves "a b".
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && IsSpace(text[b]))
        ++b;
    while (e > b && IsSpace(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

// SyntaxError's caret offset relies on this being five characters long, and Assign spells the same
// prefix out for its continuation lines, so all three must change together.
constexpr char kEcho[] = "#--> ";

}  // namespace

// ---- Routine table ---------------------------------------------------------

CScriptRtnsTbl::CScriptRtnsTbl()
    : m_entries{
          {&CScriptProcessor::Calibrate, "Calibrate"},
          {&CScriptProcessor::CaptureDisplay, "CaptureDisplay"},
          {&CScriptProcessor::Close, "Close"},
          {&CScriptProcessor::CloseAll, "CloseAll"},
          {&CScriptProcessor::Combine, "Combine"},
          {&CScriptProcessor::CropPad, "CropPad"},
          {&CScriptProcessor::Describe, "Describe"},
          {&CScriptProcessor::EndBulkOpn, "EndBulkOpn"},
          {&CScriptProcessor::Label, "Label"},
          {&CScriptProcessor::LocateStars, "LocateStars"},
          {&CScriptProcessor::Mask, "Mask"},
          {&CScriptProcessor::Merge, "Merge"},
          {&CScriptProcessor::Open, "Open"},
          {&CScriptProcessor::OpenGroup, "OpenGroup"},
          {&CScriptProcessor::Preprocess, "Preprocess"},
          {&CScriptProcessor::Quit, "Quit"},
          {&CScriptProcessor::Register, "Register"},
          {&CScriptProcessor::Release, "Release"},
          {&CScriptProcessor::Reload, "Reload"},
          {&CScriptProcessor::RotateFlip, "RotateFlip"},
          {&CScriptProcessor::Quit, "Quit"},
          {&CScriptProcessor::Save, "Save"},
          {&CScriptProcessor::SaveAll, "SaveAll"},
          {&CScriptProcessor::SaveAs, "SaveAs"},
          {&CScriptProcessor::SetDirectory, "SetDirectory"},
          {&CScriptProcessor::SetImageGroup, "SetImageGroup"},
          {&CScriptProcessor::SetPreference, "SetPreference"},
          {&CScriptProcessor::Split, "Split"},
          {&CScriptProcessor::StartBulkOpn, "StartBulkOpn"},
          {&CScriptProcessor::Suspend, "Suspend"},
          {&CScriptProcessor::IgnoreWarnings, "!IgnoreWarnings"},
          {&CScriptProcessor::NormalStep, "!NormalStep"},
          {&CScriptProcessor::SingleStep, "!SingleStep"},
      }
{}

// The match is exact, case included, and the first entry with the name wins. Directives are listed
// with their '!', the form TakeDirective builds. An unknown name gives null, so the result must be
// tested before it is called.
bool (CScriptProcessor::*CScriptRtnsTbl::Lookup(std::string_view strName) const)()
{
    for (const auto& entry : m_entries)
        if (entry.m_strName == strName)
            return entry.m_pHandler;
    return nullptr;
}

// "run.txt" logs to "run.log". A script that is itself called "run.log" would be its own log and
// be truncated when the log is opened, so it gets "run.log.log" instead.
std::filesystem::path ScriptLogPath(const std::filesystem::path& scriptPath)
{
    std::filesystem::path log = scriptPath;
    log.replace_extension(".log");
    if (log == scriptPath)
        log += ".log";
    return log;
}

// ---- Construction ----------------------------------------------------------

CScriptProcessor::CScriptProcessor(IScriptHost& host)
    : m_host(host), m_itNext(m_CmdSeq.end()), m_itCurrent(m_CmdSeq.end())
{}

CScriptProcessor::~CScriptProcessor()
{
    m_host.SetBoxPolicy(BoxShowSequence);
}

// An appended command runs after those still to run; when every command has
// run, it is the next one.
CScriptCmd& CScriptProcessor::AppendCommand(std::unique_ptr<CScriptCmd> pCmd)
{
    // Taken before the pointer is moved away and pCmd becomes null. The command object stays at
    // its address, so the reference holds for as long as the sequence owns the command.
    CScriptCmd& cmd = *pCmd;
    const bool bAtEnd = m_itNext == m_CmdSeq.end();
    m_CmdSeq.push_back(std::move(pCmd));
    if (bAtEnd)
        m_itNext = std::prev(m_CmdSeq.end());
    return cmd;
}

// A path starts the validation of that script file. An empty path executes the commands already in
// m_CmdSeq, without validation or a log. When it returns false, m_nState has not been changed and
// nothing runs.
bool CScriptProcessor::BeginScript(const std::string& strPath)
{
    std::error_code ec;
    // The starting directory is taken once and kept for later calls. If it cannot be read it stays
    // empty, and a relative script path is then used as given.
    if (m_StartDir.empty()) {
        m_StartDir = std::filesystem::current_path(ec);
        if (ec)
            m_StartDir.clear();
    }
    if (!strPath.empty()) {
        m_bHasLog = true;
        std::filesystem::path script = PathFromUtf8(ToForwardSlashes(strPath));
        if (script.is_relative())
            script = m_StartDir / script;
        // A directory or a device is no script; opening one for reading may
        // succeed and then block or fail on the first read.
        if (!std::filesystem::is_regular_file(script, ec))
            return false;
        // The script is opened before the log, so a script that cannot be read leaves an older log
        // untouched.
        m_ScriptFile.open(script, std::ios::binary);
        if (!m_ScriptFile.is_open())
            return false;
        // Editors may begin a UTF-8 file with a byte-order mark; it is no
        // part of the script.
        char bom[3] = {};
        // A file of fewer than three bytes leaves the stream failed, and seekg does nothing in
        // that state, so the state is cleared before going back to the start. When the mark is
        // there, reading just goes on at the fourth byte.
        if (!m_ScriptFile.read(bom, 3) || std::string_view(bom, 3) != "\xEF\xBB\xBF") {
            m_ScriptFile.clear();
            m_ScriptFile.seekg(0);
        }
        m_LogPath = ScriptLogPath(script);
        m_LogFile.open(m_LogPath, std::ios::binary | std::ios::trunc);
        if (!m_LogFile.is_open()) {
            m_ScriptFile.close();
            return false;
        }
        EchoLine("    =======< Validation >=======");
        m_nState = ScriptValidating;
    } else {
        m_bHasLog = false;
        // As generated commands they bring up no message box on an error, and a failure is counted
        // while the commands after it still run.
        for (auto& pCmd : m_CmdSeq)
            pCmd->m_bGenerated = true;
        m_itNext = m_CmdSeq.begin();
        m_nState = ScriptExecuting;
    }
    m_nColumn = 0;
    m_CurrentDir = m_StartDir;
    m_bDirValid = true;
    m_bIgnoreWarnings = false;
    m_bSingleStepToggle = false;
    // ResolveOperands hands out this document for the operand _NONE, so that a handler gets a
    // non-null pointer for it.
    m_pScratchDoc = std::make_unique<CQuenMarkDocData>();
    m_bNormalStep = true;
    return true;
}

// ---- Log -------------------------------------------------------------------

void CScriptProcessor::WriteLogLine()
{
    if (m_bHasLog && m_LogFile.is_open()) {
        m_LogFile << m_strLogLine << '\n';
        // Flushed line by line, so that the log on disk is current even if the program ends
        // abruptly.
        m_LogFile.flush();
    }
    // Cleared even without a log, because ReadChar takes an empty m_strLogLine as the sign that a
    // new echo line is due.
    m_strLogLine.clear();
}

// Replaces whatever m_strLogLine holds, so a partly gathered echo is lost unless FlushPartialLine
// is called first.
void CScriptProcessor::WriteRawLine(const std::string& strLine)
{
    m_strLogLine = strLine;
    WriteLogLine();
}

// Ends the echo of a half-read line so that a message can stand on a line of its own. m_nLineChars
// and m_bMidLine stay as they are, because the reader is still in the middle of the script's line
// and ReadChar and TakeDirective depend on knowing it.
void CScriptProcessor::FlushPartialLine()
{
    if (m_nColumn > 0) {
        WriteLogLine();
        m_nColumn = 0;
    }
}

void CScriptProcessor::EchoLine(const std::string& strText)
{
    WriteRawLine(kEcho + strText);
}

// Hands bCondition back, so that a caller can check and leave in one statement. A failure also
// frees the current command's operands and empties m_ProducedDocs, so neither may be used after a
// false result.
bool CScriptProcessor::Error(bool bCondition, const std::string& strMessage)
{
    if (bCondition)
        return true;
    ++m_nSemanticErrors;
    FlushPartialLine();
    WriteRawLine("ERROR: " + strMessage);
    // There is no box while validating, where errors are counted for the summary, nor for
    // generated commands, where a batch could raise one box after another.
    if (m_nState != ScriptValidating && m_pCurrentCmd != nullptr && !m_pCurrentCmd->m_bGenerated)
        m_host.MessageBox(m_pCurrentCmd->m_strName + ": " + strMessage, "Script",
                          unsigned{MbIconExclamation} | BoxShowSequence | BoxShowScript);
    if (m_pCurrentCmd != nullptr)
        m_pCurrentCmd->FreeOperands();
    m_ProducedDocs.clear();
    return false;
}

void CScriptProcessor::Warning(const std::string& strMessage)
{
    FlushPartialLine();
    EchoLine("WARNING: " + strMessage);
    ++m_nWarnings;
}

// The reason comes from the host and is added to the warning. With bOnlyWithReason set, an empty
// reason means that nothing failed, and neither the warning nor the failed request is counted.
void CScriptProcessor::RequestFailed(const std::string& strWhat, bool bOnlyWithReason)
{
    const std::string strReason = m_host.TakeRequestFailure();
    if (bOnlyWithReason && strReason.empty())
        return;
    Warning(strReason.empty() ? strWhat : strWhat + ": " + strReason);
    ++m_nFailedRequests;
}

void CScriptProcessor::Note(const std::string& strMessage)
{
    FlushPartialLine();
    EchoLine("NOTE: " + strMessage);
}

// Logs the command as it is about to be executed. While validating, ReadChar has already echoed
// the source text, so nothing is written here.
void CScriptProcessor::LogCmd()
{
    if (m_nState == ScriptValidating || m_pCurrentCmd == nullptr)
        return;
    if (!m_pCurrentCmd->m_strComment.empty())
        WriteRawLine(m_pCurrentCmd->m_strComment);
    WriteRawLine(m_pCurrentCmd->CanonicalForm());
}

// ---- Reader and parser ------------------------------------------------------

bool CScriptProcessor::PeekChar(std::size_t nAhead, char& c)
{
    // Reads ahead until the wanted character is buffered; nAhead 0 is the next unread one. Nothing
    // is consumed or echoed, and c keeps its old value on failure, which PeekToken relies on.
    // Running out of text does not set m_bEndOfFile: only ReadChar does that, when the end is
    // really reached.
    while (m_Lookahead.size() - m_nLookaheadPos <= nAhead) {
        if (m_bEndOfFile || !m_ScriptFile.is_open())
            return false;
        // Carriage returns are no part of the script's text.
        int b = m_ScriptFile.get();
        while (b == '\r')
            b = m_ScriptFile.get();
        if (b == std::char_traits<char>::eof())
            return false;
        m_Lookahead += static_cast<char>(b);
    }
    c = m_Lookahead[m_nLookaheadPos + nAhead];
    return true;
}

void CScriptProcessor::DropLookahead()
{
    m_Lookahead.clear();
    m_nLookaheadPos = 0;
}

// Script text is consumed here and nowhere else, which keeps the echo, the column and the line
// counters in step with the reader.
bool CScriptProcessor::ReadChar(char& c)
{
    if (m_bEndOfFile || !PeekChar(0, c)) {
        m_bEndOfFile = true;
        return false;
    }
    if (++m_nLookaheadPos == m_Lookahead.size())
        DropLookahead();
    // The echo of the line: a line begins its echo line; the rest of a line
    // whose beginning was already written (before a message) begins a new
    // one unless nothing is left of it.
    if (m_nColumn == 0 && m_strLogLine.empty() && (!m_bMidLine || c != '\n'))
        m_strLogLine = kEcho;
    if (c == '\n') {
        // Kept because m_nColumn is reset just below. SyntaxError needs it to put the caret right
        // behind the last character of a line that is already finished.
        m_nEndColumn = m_nColumn + 1;
        if (!m_strLogLine.empty())
            WriteLogLine();
        m_nColumn = 0;
        m_nLineChars = 0;
        m_bMidLine = false;
    } else {
        m_strLogLine += c;
        ++m_nColumn;
        ++m_nLineChars;
        m_bMidLine = true;
    }
    return true;
}

void CScriptProcessor::ReadChars(std::size_t nCount)
{
    char c = 0;
    for (std::size_t i = 0; i < nCount; ++i)
        ReadChar(c);
}

// Logs the fault under the echoed line and then skips to the statement's ')', so that the rest of
// a faulty statement is not parsed as a new one and does not cause further errors.
bool CScriptProcessor::SyntaxError(bool bCondition, const std::string& strMessage, char cOffending, bool bAtEnd)
{
    if (bCondition)
        return true;
    ++m_nSyntaxErrors;
    // Fixed now, because the skipping below reads on and changes m_nColumn.
    int nColumn = m_nColumn;
    if (bAtEnd)
        nColumn = m_nColumn + 1;
    else if (cOffending == '\n')
        nColumn = m_nEndColumn;

    // Skip to the next ')' or line end; a comment on the way ends the line.
    bool bAtParen = !bAtEnd && cOffending == ')';
    if (!bAtEnd && cOffending != ')' && cOffending != '\n') {
        char c = 0;
        while (ReadChar(c)) {
            if (c == ')') {
                bAtParen = true;
                break;
            }
            if (c == '\n')
                break;
            // A ')' inside a comment must not pass for the end of the statement, so the comment is
            // read away to its line end.
            if (c == '#') {
                while (ReadChar(c) && c != '\n') {
                }
                break;
            }
        }
    }
    FlushPartialLine();
    // The echo prefix is five characters wide, so the character in column n has n + 4 characters
    // before it. An error in column 3 gets seven spaces and then the caret.
    WriteRawLine(std::string(static_cast<std::size_t>(nColumn) + 4, ' ') + "^");
    WriteRawLine("ERROR: Syntax -- " + strMessage);
    // Unless the statement's ')' was reached, read on to it across lines.
    if (!bAtParen) {
        char c = 0;
        while (ReadChar(c)) {
            if (c == ')')
                break;
            if (c == '#') {
                while (ReadChar(c) && c != '\n') {
                }
            }
        }
    }
    return false;
}

bool CScriptProcessor::ParseResultIDs(const std::string& strText, CScriptCmd& cmd)
{
    const std::string text = Trim(strText);
    if (text.empty())
        return true;
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last ID comma is npos, and substr cuts the oversized length down to the end of
        // the text.
        ids.push_back(Trim(std::string_view(text).substr(start, comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The IDs are stored by index into m_strResultIDs below, so their number is checked before the
    // first one is written.
    if (!Error(ids.size() <= 3, "Too many result image ID's"))
        return false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const CScriptIDRec* pRec = m_IDRecs.FindByID(ids[i]);
        // An ID counts as taken only while its record has a document. One whose record has none
        // may be used again.
        if (!Error(pRec == nullptr || pRec->m_pDoc == nullptr, "Duplicate image ID: " + ids[i]))
            return false;
        cmd.m_strResultIDs[i] = ids[i];
    }
    return true;
}

bool CScriptProcessor::ParseParms(const std::string& strText, CScriptCmd& cmd)
{
    std::size_t start = 0;
    while (start < strText.size()) {
        std::size_t comma = strText.find(',', start);
        if (comma == std::string::npos)
            comma = strText.size();
        const std::string part = Trim(std::string_view(strText).substr(start, comma - start));
        std::int32_t nValue = 0;
        // The conversion must succeed and also use up the text. 4294967297 is one more than 2^32
        // and would wrap to 1; here it gives an out-of-range result and is refused.
        const auto res = std::from_chars(part.data(), part.data() + part.size(), nValue);
        // Parameters are digits only; one beyond the 32-bit range is refused
        // rather than wrapped into a value that would pass the range checks.
        if (!Error(res.ec == std::errc() && res.ptr == part.data() + part.size(), "Parameter out of range: " + part))
            return false;
        cmd.m_Parms.push_back(nValue);
        start = comma + 1;
    }
    return true;
}

// Splits at the commas outside quotes: A,"x,y",3 gives the three texts A, "x,y" and 3. The quotes
// stay on, because ResolveOperands tells a string from an ID by its leading quote.
void CScriptProcessor::ParseOperands(const std::string& strText, CScriptCmd& cmd)
{
    const std::string text = Trim(strText);
    // Without this return, an empty list would come out of the loop as one empty operand.
    if (text.empty())
        return;
    bool bInString = false;
    std::size_t start = 0;
    // Runs one step past the end, so that the last operand is stored although no comma follows it.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"')
            bInString = !bInString;
        if (i == text.size() || (text[i] == ',' && !bInString)) {
            cmd.m_OperandTexts.push_back(Trim(std::string_view(text).substr(start, i - start)));
            start = i + 1;
        }
    }
}

// A statement while it is read: the part being read, the character
// classes allowed next, the word or list being gathered, and the texts of
// the parts already read.
struct tStatementScan {
    int nPart = PartNone;
    unsigned nMask = 0x0680;
    std::string token;
    bool bTokenStart = true;
    // True when the current operand began with a letter or underscore, and letters may then go on.
    // bNumberAllowed is true while a decimal point may still follow its digits.
    bool bOperandIdent = false;
    bool bNumberAllowed = false;
    std::string strIDs, strName, strParms, strOperands, strComment;
    // Why the statement cannot be read: the message, the offending
    // character and whether the script ended.
    std::string strFault;
    char cFault = 0;
    bool bFaultAtEnd = false;
    // The script ended where a statement could end.
    bool bEnded = false;

    // Returns false so that a scanning method can record the fault and fail in one statement.
    // Nothing is logged here; ParseStatement passes the record on to SyntaxError.
    bool Fault(std::string strMessage, char c, bool bAtEnd = false)
    {
        strFault = std::move(strMessage);
        cFault = c;
        bFaultAtEnd = bAtEnd;
        return false;
    }
};

// A letter, digit or underscore: it goes on the word or number being read,
// and what may follow depends on the part of the statement it is in.
bool ScanWordChar(tStatementScan& scan, char c)
{
    int& nPart = scan.nPart;
    unsigned& nMask = scan.nMask;
    bool& bTokenStart = scan.bTokenStart;
    bool& bOperandIdent = scan.bOperandIdent;
    bool& bNumberAllowed = scan.bNumberAllowed;
    const auto giveUp = [&scan](std::string strMessage, char cOffending) {
        return scan.Fault(std::move(strMessage), cOffending);
    };
    const bool bWordChar = c == '_' || IsLetter(c);
    if (nPart == PartNone)
        nPart = PartFirstWord;
    // Tested ahead of the mask, which would let the underscore through as a letter. A name after
    // '=' and an operand such as _NONE may begin with one.
    if (bTokenStart && c == '_' && (nPart == PartMoreIDs || nPart == PartFirstWord))
        return giveUp("(new in release 1.0.7) image ID's and labels may not begin with an underscore character", c);
    if (!(nMask & (bWordChar ? ClsLetter : ClsDigit)))
        return giveUp("unexpected character", c);
    switch (nPart) {
    case PartMoreIDs:
    case PartFirstWord:
        // Space, digit, letter, comma, '(', '[' and '=': the word may still turn out to be a
        // result ID or the command's name.
        nMask = 0x03CB;
        break;
    case PartName:
        // Space, letter, '(' and '[' only: one name is expected after '=', so digits, commas and a
        // second '=' are refused.
        nMask = 0x028A;
        break;
    case PartParms:
        nMask = 0x0344;
        break;
    default: {
        // In 12.5 the '1' and '2' keep bNumberAllowed set, so the mask is 0x0B50 with ClsDot; the
        // point clears it, and the '5' gets 0x0350, which refuses a second point. In a1 the 'a'
        // clears it and sets bOperandIdent, so letters and digits may follow. In 3a the 'a' is
        // refused, because the operand began with a digit.
        bNumberAllowed = bNumberAllowed && IsDigit(c);
        const unsigned nBase = bNumberAllowed ? 0x0B50 : 0x0350;
        if (bTokenStart)
            bOperandIdent = bWordChar;
        nMask = nBase | (bOperandIdent ? unsigned{ClsLetter} : 0u);
        break;
    }
    }
    bTokenStart = false;
    scan.token += c;
    return true;
}

bool CScriptProcessor::NextParsedCommand()
{
    m_itCurrent = m_itNext;
    if (m_itCurrent == m_CmdSeq.end()) {
        m_pCurrentCmd = nullptr;
        return false;
    }
    m_pCurrentCmd = m_itCurrent->get();
    // Moved on before the handler runs. A handler may queue further commands, and AppendCommand
    // and MergeSequence then adjust m_itNext.
    m_itNext = std::next(m_itCurrent);
    return true;
}

// A script may end between statements but not inside one. Both cases return false, and bEnded
// tells ParseStatement that there is no fault to report.
bool CScriptProcessor::ScanEnd(tStatementScan& scan)
{
    if (scan.nPart != PartNone)
        return scan.Fault("script ends prematurely", 0, true);
    scan.bEnded = true;
    return false;
}

// ---- Tokens -------------------------------------------------------------------

// A word is a run of letters, digits and underscores; a comment between two
// of its characters (running to its line end) leaves it one word, as in
// "Com#note\nbine". A string runs from its quote to the closing quote, a
// directive from its '!' to the line end and a comment from its '#' to the
// line end; each of them may also end with the script. Every other character
// (white space, a line end, brackets, commas, '=', signs, dots and anything
// unexpected) is a token of its own.
enum class tTokenKind { End, Word, String, Directive, Comment, Char };

struct tScriptToken {
    tTokenKind eKind = tTokenKind::End;
    // A word's characters, a string with its quotes, a directive's or a
    // comment's text after its first character, or the character.
    std::string text;
    // A word: the offset in the script's text of each of its characters,
    // from the word's first one, and the comments inside it.
    std::vector<std::size_t> offsets;
    std::vector<std::string> comments;
    // The characters of the token in the script's text, its line end or
    // closing quote included, whether it has its closing character and
    // whether a string met a line end instead.
    std::size_t nLength = 0;
    bool bClosed = false;
    bool bLineEnd = false;
};

namespace {

bool IsWordChar(char c)
{
    return IsLetter(c) || IsDigit(c) || c == '_';
}

}  // namespace

// Describes the next token and leaves it unread. TakeToken has to read its characters afterwards,
// or the same token would come up again.
void CScriptProcessor::PeekToken(tScriptToken& tok)
{
    tok = tScriptToken();
    char c = 0;
    if (!PeekChar(0, c))
        return;
    if (IsWordChar(c)) {
        tok.eKind = tTokenKind::Word;
        std::size_t n = 0;
        while (true) {
            // For "Com#note\nbine" the offsets are 0, 1, 2 and then 9 to 12, because the comment
            // and its line end fill 3 to 8. nLength becomes 13.
            if (PeekChar(n, c) && IsWordChar(c)) {
                tok.text += c;
                tok.offsets.push_back(n++);
                continue;
            }
            // Comments, each ended by its line end, then a word character:
            // the word goes on after them.
            std::size_t m = n;
            // Held apart until a word character is found behind them. If there is none, they are
            // left out of the word and come up later as tokens of their own.
            std::vector<std::string> comments;
            while (PeekChar(m, c) && c == '#') {
                std::string comment(1, '#');
                while (PeekChar(++m, c) && c != '\n')
                    comment += c;
                // When the script ends inside the comment, c still holds the last character read,
                // which cannot be a line end.
                if (c != '\n')
                    break;
                ++m;
                comments.push_back(std::move(comment));
            }
            if (comments.empty() || !PeekChar(m, c) || !IsWordChar(c))
                break;
            for (auto& comment : comments)
                tok.comments.push_back(std::move(comment));
            n = m;
        }
        tok.nLength = n;
        return;
    }
    if (c == '"' || c == '!' || c == '#') {
        tok.eKind = c == '"' ? tTokenKind::String : c == '!' ? tTokenKind::Directive : tTokenKind::Comment;
        const char cEnd = c == '"' ? '"' : '\n';
        if (c == '"')
            tok.text = c;
        std::size_t n = 1;
        while (PeekChar(n, c)) {
            ++n;
            if (c == cEnd || c == '\n') {
                // A line end properly closes a directive or comment. For a string it is a fault,
                // which TakeString finds in bLineEnd.
                tok.bClosed = c == cEnd;
                tok.bLineEnd = !tok.bClosed;
                if (c == '"')
                    tok.text += c;
                break;
            }
            tok.text += c;
        }
        tok.nLength = n;
        return;
    }
    tok.eKind = tTokenKind::Char;
    tok.text = c;
    tok.nLength = 1;
}

bool CScriptProcessor::TakeToken(tStatementScan& scan, const tScriptToken& tok)
{
    switch (tok.eKind) {
    case tTokenKind::End: {
        char c = 0;
        ReadChar(c);  // marks the end of the script
        return ScanEnd(scan);
    }
    case tTokenKind::Word:
        return TakeWord(scan, tok);
    case tTokenKind::String:
        return TakeString(scan, tok);
    case tTokenKind::Directive:
        return TakeDirective(scan, tok);
    case tTokenKind::Comment:
        // The comment's line end is read with it and does not reach ScanChar. A comment therefore
        // does not count as white space, and the mask stays as it was.
        ReadChars(tok.nLength);
        if (!scan.strComment.empty())
            scan.strComment += '\n';
        scan.strComment += '#' + tok.text;
        return true;
    case tTokenKind::Char:
        break;
    }
    ReadChars(1);
    return ScanChar(scan, tok.text.front());
}

// A word's characters are read one at a time, so that a fault leaves the
// reader just after the character at fault.
bool CScriptProcessor::TakeWord(tStatementScan& scan, const tScriptToken& tok)
{
    std::size_t nRead = 0;
    for (std::size_t i = 0; i < tok.text.size(); ++i) {
        // Also reads over a comment inside the word. In "Com#note\nbine" the 'b' has offset 9 and
        // three characters have been read, so 9 + 1 - 3 = 7 are read now: six for the comment with
        // its line end, and the 'b'.
        ReadChars(tok.offsets[i] + 1 - nRead);
        nRead = tok.offsets[i] + 1;
        if (!ScanWordChar(scan, tok.text[i]))
            return false;
    }
    for (const auto& comment : tok.comments) {
        if (!scan.strComment.empty())
            scan.strComment += '\n';
        scan.strComment += comment;
    }
    return true;
}

bool CScriptProcessor::TakeDirective(tStatementScan& scan, const tScriptToken& tok)
{
    ReadChars(1);
    // The first character of its line, also when the echo of the line was
    // cut by a message.
    if (!(scan.nMask & ClsBang) || m_nLineChars != 1)
        return scan.Fault("directives must start in column 1, and cannot appear in the middle of another command", '!');
    // Set before the rest is read, so that a script ending inside the directive is reported as
    // premature and not taken for a normal end.
    scan.nPart = PartFirstWord;
    ReadChars(tok.nLength - 1);
    if (!tok.bClosed) {
        char c = 0;
        ReadChar(c);  // marks the end of the script
        return ScanEnd(scan);
    }
    // The '!' is put back because the routine table lists directives with it. Blanks left at the
    // end would make the exact match there fail.
    scan.strName = '!' + tok.text;
    while (scan.strName.size() > 1 && IsSpace(scan.strName.back()))
        scan.strName.pop_back();
    scan.nPart = PartComplete;
    return true;
}

// A string is checked at its opening quote: it may hold any character but a
// line end.
bool CScriptProcessor::TakeString(tStatementScan& scan, const tScriptToken& tok)
{
    ReadChars(1);
    // ClsQuote is in the mask only after the '(' and after a comma between operands, so a quote
    // inside an operand that has begun is refused.
    if (!(scan.nMask & ClsQuote))
        return scan.Fault("'\"' unexpected; strings can only occur as operands to commands; check also for a missing "
                          "comma after previous operand",
                          '"');
    ReadChars(tok.nLength - 1);
    // Passing the line end as the offending character tells SyntaxError that this line is used up:
    // the caret goes to its old end and the rest of it is not looked for.
    if (tok.bLineEnd)
        return scan.Fault("strings may not extend across lines", '\n');
    if (!tok.bClosed) {
        char c = 0;
        ReadChar(c);  // marks the end of the script
        return scan.Fault("strings may not extend across lines", 0, true);
    }
    // Appended, because token gathers the whole operand list up to the ')'.
    scan.token += tok.text;
    scan.bTokenStart = false;
    scan.nMask = ClsSpace | ClsComma | ClsCloseParen;
    return true;
}

// A character must be allowed by the current mask, and its branch then sets or narrows the mask
// for what may follow. Text collects in token until '=', '[', ']', '(' or ')' settles which part
// of the statement it was.
bool CScriptProcessor::ScanChar(tStatementScan& scan, char c)
{
    int& nPart = scan.nPart;
    unsigned& nMask = scan.nMask;
    std::string& token = scan.token;
    bool& bTokenStart = scan.bTokenStart;
    bool& bOperandIdent = scan.bOperandIdent;
    bool& bNumberAllowed = scan.bNumberAllowed;
    const auto giveUp = [&scan](std::string strMessage, char cOffending) {
        return scan.Fault(std::move(strMessage), cOffending);
    };
    if (c == '(') {
        if (!(nMask & ClsOpenParen))
            return giveUp("'(' can only immediately follow a command name or parameter list", c);
        // After a parameter list the name was already stored at the '[' and token is empty, so
        // storing it again would wipe the name.
        if (nPart == PartName || nPart == PartFirstWord)
            scan.strName = token;
        token.clear();
        bTokenStart = true;
        bOperandIdent = false;
        bNumberAllowed = true;
        nPart = PartOperands;
        // Contains ClsCloseParen, so an empty operand list is accepted. The mask set after a
        // comma, 0x1BA0, lacks that bit, which refuses a trailing comma.
        nMask = 0x1BB0;
    } else if (c == ')') {
        if (!(nMask & ClsCloseParen))
            return giveUp("')' unexpected", c);
        scan.strOperands = token;
        // Ends ParseStatement's loop. Whatever follows the ')' stays unread for the next
        // statement.
        nPart = PartComplete;
    } else if (c == '+' || c == '-') {
        if (!(nMask & ClsSign))
            return giveUp("'-' or '+' unexpected", c);
        token += c;
        bTokenStart = false;
        nMask = ClsDot | ClsDigit;
    } else if (c == ',') {
        if (!(nMask & ClsComma))
            return giveUp("',' unexpected; missing operand, parameter or image ID?", c);
        // The comma settles that the first word was a result ID and not the command's name.
        if (nPart == PartFirstWord)
            nPart = PartMoreIDs;
        if (nPart == PartMoreIDs) {
            nMask = ClsSpace | ClsLetter;
        } else if (nPart == PartParms) {
            nMask = ClsSpace | ClsDigit;
        } else if (nPart == PartOperands) {
            bNumberAllowed = true;
            nMask = 0x1BA0;
        }
        token += c;
        bTokenStart = true;
        bOperandIdent = false;
    } else if (c == '.') {
        if (!(nMask & ClsDot))
            return giveUp("'.' unexpected", c);
        token += c;
        bNumberAllowed = false;
        bTokenStart = false;
        nMask = ClsSpace | ClsDigit | ClsComma | ClsCloseParen;
    } else if (c == '=') {
        if (!(nMask & ClsEquals))
            return giveUp("'=' unexpected", c);
        scan.strIDs = token;
        token.clear();
        bTokenStart = true;
        nPart = PartName;
        nMask = ClsSpace | ClsLetter;
    } else if (c == '[') {
        if (!(nMask & ClsOpenBracket))
            return giveUp("'[' can only immediately follow a command name", c);
        scan.strName = token;
        token.clear();
        bTokenStart = true;
        nPart = PartParms;
        nMask = ClsSpace | ClsDigit | ClsCloseBracket;
    } else if (c == ']') {
        if (!(nMask & ClsCloseBracket))
            return giveUp("']' unexpected", c);
        scan.strParms = token;
        token.clear();
        // A parameter list must be followed by an operand list, even an empty one.
        nMask = ClsSpace | ClsOpenParen;
    } else if (IsSpace(c)) {
        if (!(nMask & ClsSpace))
            return giveUp("unexpected space, tab or end of line", c);
        // White space ends a word or number: it cannot go on after it.
        if (!token.empty()) {
            const char last = token.back();
            // 0x1980 is sign, dot, digit and letter. After "Com " another letter is refused, while
            // ',', '=', '[' or '(' may still follow. The white space itself is not added to token.
            if (IsLetter(last) || IsDigit(last) || last == '_' || last == '-' || last == '.')
                nMask &= ~0x1980u;
        }
    } else {
        return giveUp("unexpected character", c);
    }
    return true;
}

bool CScriptProcessor::ParseStatement()
{
    // When executing, the commands come from m_CmdSeq and the script's text is not read again.
    if (m_nState != ScriptValidating)
        return NextParsedCommand();

    auto pCmd = std::make_unique<CScriptCmd>("", "", "", "");
    // Error works on m_pCurrentCmd, so it must point to the command while that is being parsed.
    // The failing exits below set it back to null, because pCmd is destroyed on return.
    m_pCurrentCmd = pCmd.get();
    tStatementScan scan;
    tScriptToken tok;
    while (scan.nPart != PartComplete) {
        PeekToken(tok);
        if (!TakeToken(scan, tok)) {
            if (!scan.bEnded)
                SyntaxError(false, scan.strFault, scan.cFault, scan.bFaultAtEnd);
            m_pCurrentCmd = nullptr;
            if (m_bEndOfFile) {
                FlushPartialLine();
                EchoLine("<End of script>");
            }
            return false;
        }
    }

    // The statement is complete.
    if (!ParseResultIDs(scan.strIDs, *pCmd) || !ParseParms(scan.strParms, *pCmd)) {
        m_pCurrentCmd = nullptr;
        return false;
    }
    ParseOperands(scan.strOperands, *pCmd);
    for (int i = 0; i < pCmd->GetResultIDCount(); ++i)
        m_DeclaredIDs.push_back(pCmd->m_strResultIDs[i]);
    pCmd->m_strComment = std::move(scan.strComment);
    pCmd->m_strName = std::move(scan.strName);
    // Moving the pointer leaves the command at its address, so m_pCurrentCmd stays valid. The
    // handler runs right after this return, which is why m_itCurrent is set to the new command and
    // nothing is left to run behind it.
    m_CmdSeq.push_back(std::move(pCmd));
    m_itCurrent = std::prev(m_CmdSeq.end());
    m_itNext = m_CmdSeq.end();
    return true;
}

// ---- Driving ----------------------------------------------------------------

void CScriptProcessor::Step()
{
    if (m_nState == ScriptSuspended)
        m_nState = ScriptExecuting;
    ProcessNext();
}

// Made to be called again and again. In ScriptWaitingGUI a call stands for one finished request,
// with m_nLastGuiResult and m_ProducedDocs describing it, because it takes one off
// m_nPendingRequests.
void CScriptProcessor::ProcessNext()
{
    if (m_nState == ScriptFinished || m_nState == ScriptSuspended)
        return;
    if (m_nState == ScriptWaitingGUI) {
        if (m_pCurrentCmd != nullptr && !m_pCurrentCmd->m_strResultIDs[0].empty()) {
            Assign(m_ProducedDocs, *m_pCurrentCmd, m_strMessage, m_nLastGuiResult);
            m_ProducedDocs.clear();
            // When the command was to deliver an image, a cancel ends the script at once and the
            // remaining commands are not run.
            if (m_nLastGuiResult == GuiResultCancelled) {
                m_nState = ScriptFinished;
                return;
            }
        } else {
            m_strMessage.clear();
            // Nothing to bind, but the request may still have failed (a
            // file of a directory that did not open, a refused operation).
            // An operation that queued nothing failed only when the GUI
            // said why (stars kept as they were is no failure).
            if (m_nLastGuiResult == GuiResultOpenFailed)
                RequestFailed("Unable to open file");
            else if (m_nLastGuiResult == GuiResultNoImage)
                RequestFailed(m_pCurrentCmd != nullptr ? m_pCurrentCmd->m_strName + " failed" : "The request failed",
                              true);
        }
        if (!m_strMessage.empty()) {
            EchoLine(m_strMessage);
            m_strMessage.clear();
        }
        // With requests still open the state stays ScriptWaitingGUI. After the last one, control
        // goes on below and the next command may start in this same call.
        if (--m_nPendingRequests > 0)
            return;
        m_nPendingRequests = 0;
        m_nState = ScriptExecuting;
    }
    if (m_nState == ScriptExecuting && !m_bNormalStep) {
        // In single-step mode the calls alternate. With the toggle false it is set and the run is
        // suspended before the next command; Step then resumes, finds it true, clears it and runs
        // that command.
        const bool bWas = m_bSingleStepToggle;
        m_bSingleStepToggle = !m_bSingleStepToggle;
        if (!bWas) {
            m_nState = ScriptSuspended;
            return;
        }
    }

    // Taken before the statement is read and its handler runs, so that the tests below go by the
    // pass in which this call began.
    const bool bValidating = m_nState == ScriptValidating;
    const bool bGot = ParseStatement();
    if (!bValidating && !bGot) {
        if (m_nFailedRequests > 0 && m_nResult == ScriptResultOk)
            EchoLine(std::to_string(m_nFailedRequests) + (m_nFailedRequests == 1 ? " command" : " commands") +
                     " failed (see above): the script ends as failed");
        m_nState = ScriptFinished;
        return;
    }
    // Reading the last character does not set m_bEndOfFile, only a read beyond it does. A command
    // that closes the file has therefore been checked by an earlier call before the summary is
    // made.
    if (bValidating && m_bEndOfFile) {
        ValidationSummary();
        return;
    }
    // The fault is already logged. The next call goes on behind the statement, so one validation
    // can report several faults.
    if (!bGot)
        return;
    LogCmd();
    const auto pHandler = m_Rtns.Lookup(m_pCurrentCmd->m_strName);
    if (pHandler == nullptr) {
        Error(false, "Unrecognized command or directive: " + m_pCurrentCmd->m_strName);
        m_nResult = ScriptResultInvalid;
        return;
    }
    // The same handler is called in both passes, so it has to go by m_nState to tell a check from
    // real work. A false result is not acted on while validating, because the summary uses the
    // counters of errors and warnings.
    const bool bOk = (this->*pHandler)();
    if (!bOk && !bValidating) {
        if (!m_pCurrentCmd->m_bGenerated) {
            m_nResult = ScriptResultFailed;
            m_nState = ScriptFinished;
        } else {
            // A generated command (one frame of a group or folder
            // operation) that fails lets the others run, but the run says
            // so at its end.
            ++m_nFailedRequests;
        }
    }
}

void CScriptProcessor::ValidationSummary()
{
    // Warnings also keep a script from being executed, unless m_bIgnoreWarnings is set.
    if (m_nSyntaxErrors == 0 && m_nSemanticErrors == 0 && (m_nWarnings == 0 || m_bIgnoreWarnings)) {
        if (m_nWarnings > 0)
            EchoLine("Script passes validation with " + std::to_string(m_nWarnings) + " warnings.");
        else
            EchoLine("Script passes validation");
        if (m_IDRecs.HasImages()) {
            EchoLine("These images may still be open when the script terminates:");
            std::string line;
            for (const auto& rec : m_IDRecs.Records()) {
                if (rec.m_pDoc == nullptr)
                    continue;
                for (const auto& id : rec.m_IDs)
                    line += "  " + id;
            }
            EchoLine(line);
        }
        EchoLine("    =======< Execution >=======");
        // Execution must not inherit what validation left behind: the reader, the directory and
        // the ID records go back to their starting state. m_CmdSeq is kept, because its commands
        // are what runs now, from the first one on.
        m_ScriptFile.close();
        DropLookahead();
        m_CurrentDir = m_StartDir;
        m_IDRecs.Clear();
        m_ProducedDocs.clear();
        m_bEndOfFile = false;
        m_nColumn = 0;
        m_nLineChars = 0;
        m_bMidLine = false;
        m_nState = ScriptExecuting;
        m_itNext = m_CmdSeq.begin();
        m_pCurrentCmd = nullptr;
        return;
    }
    // Puts out an echo line still being gathered, which WriteRawLine would otherwise overwrite.
    WriteLogLine();
    const std::string text = "Script fails validation (" + std::to_string(m_nSyntaxErrors) + " syntax errors, " +
                             std::to_string(m_nSemanticErrors) + " semantic errors, " + std::to_string(m_nWarnings) +
                             " warnings). See the log file \"" + PathToUtf8(m_LogPath) + "\" for details.";
    m_host.MessageBox(text, "Script", unsigned{MbIconExclamation} | BoxShowScript);
    WriteRawLine(text);
    m_nResult = ScriptResultInvalid;
    m_nState = ScriptFinished;
}

// ---- Operands and identifiers -----------------------------------------------

bool CScriptProcessor::ResolveOperands(bool bRequireImage, unsigned nKindMask, bool bAllowNone, bool bAnyNumberAfter4)
{
    // nKindMask has four bits per operand, the first operand lowest. The low two give 1 for an
    // image ID, 2 for a string or label and 3 for either; 4 adds any number and 8 a number without
    // a point. With 0x141 the operands A, 2.5, B pass as image, number and image.
    CScriptCmd& cmd = *m_pCurrentCmd;
    // Operands from an earlier call go first, so that resolving the same command in a second pass
    // does not add to them.
    cmd.FreeOperands();
    int i = 0;
    for (const std::string& text : cmd.m_OperandTexts) {
        ++i;
        // Eight groups fill 32 bits, and a shift by the full width is undefined, so operands
        // beyond the eighth get 0.
        const unsigned n = i <= 8 ? (nKindMask >> (4 * (i - 1))) & 0xF : 0;
        const unsigned nKind = n & 3;
        const std::string strIndex = std::to_string(i);
        if (text == "_NONE") {
            if (!Error(bAllowNone, "Image ID '_NONE' invalid for this operation"))
                return false;
            cmd.m_Operands.push_back({text, m_pScratchDoc.get(), {}});
            continue;
        }
        if (IsScriptNumberText(text)) {
            const bool bAccepted =
                (n & 4) != 0 || ((n & 8) != 0 && text.find('.') == std::string::npos) || (i > 4 && bAnyNumberAfter4);
            if (!Error(bAccepted, "Unexpected numeric operand: " + text))
                return false;
            // Numbers have a list of their own, so an index into m_Operands does not count them:
            // A, 2.5, B leaves two operands and one number.
            cmd.m_NumOperands.push_back(ParseScriptNumber(text).value_or(0.0));
            continue;
        }
        CScriptIDRec* pRec = m_IDRecs.FindByID(text);
        const bool bImageRec = pRec != nullptr && !pRec->IsLabel();
        // _NONE and numbers have been dealt with above, so a position of kind 0 has nothing left
        // to accept.
        if (i <= 4 && nKind == 0)
            return Error(false, "Unexpected operand (" + strIndex + ")");
        // Kind 3 is settled by the record: an ID with an image record is an image, and anything
        // else goes on to the string and label checks. Past the fourth operand only an image ID is
        // accepted here, whatever the mask says.
        if (nKind == 1 || i > 4 || (nKind == 3 && bImageRec)) {
            if (!Error(!bRequireImage || (pRec != nullptr && pRec->m_pDoc != nullptr), "Invalid image ID: " + text))
                return false;
            // With bRequireImage false the document may be null in both branches, so a handler
            // that passes false must be ready for that.
            if (pRec != nullptr) {
                cmd.m_Operands.push_back({text, pRec->m_pDoc, {}});
            } else {
                if (!Error(text.empty() || text.front() != '"',
                           "Operand (" + strIndex + ") must be an image ID, not a string or label"))
                    return false;
                Note("No image associated with ID " + text);
                cmd.m_Operands.push_back({text, nullptr, {}});
            }
            continue;
        }
        // A string or a label.
        if (nKind == 2 && !Error(!bImageRec, "Operand (" + strIndex + ") must be a string or label, not an image ID"))
            return false;
        const bool bLabel = pRec != nullptr && pRec->IsLabel();
        if (!Error(bLabel || (!text.empty() && text.front() == '"'), "Invalid operand (" + strIndex + ")"))
            return false;
        // A label is replaced by its stored text and a string loses its quotes, so the handler
        // gets plain text from both.
        cmd.m_Operands.push_back({text, nullptr, bLabel ? pRec->m_strLabel : StripQuotes(text)});
    }
    return true;
}

std::string CScriptProcessor::DocName(const CQuenMarkDocData& doc) const
{
    return doc.m_PathName.empty() ? doc.m_strName : PathToUtf8(doc.m_PathName);
}

void CScriptProcessor::Assign(const std::vector<CQuenMarkDocData*>& produced, CScriptCmd& cmd, std::string& strOut,
                              int nLastGuiResult)
{
    strOut.clear();
    const std::string& strID = cmd.m_strResultIDs[0];
    if (!produced.empty()) {
        CQuenMarkDocData* pFirst = produced.front();
        // When the first document already has a record, the new ID joins it and no second record
        // is made. The command's other result IDs are not bound in this case.
        if (CScriptIDRec* pRec = m_IDRecs.FindByDoc(pFirst); pRec != nullptr && pFirst != nullptr) {
            strOut = "NOTE: Assign: \"" + DocName(*pFirst) + "\" is already open; adding " + strID +
                     " to the ID set for this image";
            m_IDRecs.AddID(*pRec, strID);
            return;
        }
        // Bounds the index into m_strResultIDs: five documents bind at most three IDs, and
        // positions without an ID are passed over.
        const std::size_t nCount = std::min<std::size_t>(produced.size(), produced.size() == 1 ? 1 : 3);
        for (std::size_t i = 0; i < nCount; ++i) {
            CQuenMarkDocData* pDoc = produced[i];
            const std::string& id = cmd.m_strResultIDs[i];
            if (pDoc == nullptr || id.empty())
                continue;
            m_host.RunOnGuiThread([pDoc] { pDoc->m_bRequired = true; });
            // The caller echoes strOut with a single prefix, so further lines have to bring their
            // own.
            if (!strOut.empty())
                strOut += "\n#--> ";
            strOut += "Assign: " + id + " = \"" + pDoc->m_strName + "\"";
            m_IDRecs.Append(id, pDoc);
        }
        return;
    }
    // With nothing produced, a command of this kind gives its result ID to the image of its first
    // operand, which then answers to both IDs.
    if (cmd.m_nKind == 1) {
        if (!cmd.m_OperandTexts.empty()) {
            CScriptIDRec* pRec = m_IDRecs.FindByID(cmd.m_OperandTexts.front());
            if (pRec != nullptr && pRec->m_pDoc != nullptr) {
                m_IDRecs.AddID(*pRec, strID);
                strOut = "NOTE: Assign: No new image to assign; adding " + strID + " to the ID set for \"" +
                         DocName(*pRec->m_pDoc) + "\"";
            }
        }
        return;
    }
    if (!strID.empty()) {
        // The image the command was to make is not there: the run goes on,
        // but it ends as failed, and the GUI's reason is logged.
        const std::string strReason = m_host.TakeRequestFailure();
        if (nLastGuiResult == GuiResultOpenFailed || nLastGuiResult == GuiResultCancelled)
            strOut = "WARNING: Unable to open file" + (strReason.empty() ? std::string() : ": " + strReason);
        else if (strReason.empty())
            strOut = "WARNING: Assign: " + strID + " = <no image to assign> (operation failed?)";
        else
            strOut = "WARNING: Assign: " + strID + " = <no image to assign> (operation failed: " + strReason + ")";
        // A cancel is left out of the count, since ProcessNext ends the script on it.
        if (nLastGuiResult != GuiResultCancelled)
            ++m_nFailedRequests;
    }
}

void CScriptProcessor::MergeSequence(CScriptProcessor& other)
{
    // The merged commands go right behind the running one and ahead of those still waiting. With C
    // running, D waiting and X, Y merged, the order becomes C, X, Y, D and X is next.
    const auto pos = m_pCurrentCmd != nullptr && m_itCurrent != m_CmdSeq.end() ? std::next(m_itCurrent) : m_itNext;
    auto first = pos;
    bool bFirst = true;
    while (!other.m_CmdSeq.empty()) {
        auto pCmd = std::move(other.m_CmdSeq.front());
        other.m_CmdSeq.pop_front();
        pCmd->m_bGenerated = true;
        // Inserting before the same pos keeps the merged commands in order. It needs a container
        // whose iterators survive an insertion, as m_itCurrent and m_itNext do too.
        const auto it = m_CmdSeq.insert(pos, std::move(pCmd));
        if (bFirst) {
            first = it;
            bFirst = false;
        }
    }
    other.m_itNext = other.m_CmdSeq.end();
    other.m_itCurrent = other.m_CmdSeq.end();
    other.m_pCurrentCmd = nullptr;
    // When other had no commands, first is still pos, so the run goes on where it would have
    // anyway.
    m_itNext = first;
    for (auto& id : other.m_DeclaredIDs)
        m_DeclaredIDs.push_back(std::move(id));
    other.m_DeclaredIDs.clear();
    for (auto& rec : other.m_IDRecs.TakeRecords()) {
        // A document that already has a record here keeps it, and the IDs in the other record for
        // it are dropped.
        if (rec.m_pDoc != nullptr && m_IDRecs.FindByDoc(rec.m_pDoc) != nullptr)
            continue;
        m_IDRecs.Adopt(std::move(rec));
    }
}

void CScriptProcessor::RemoveDocIDs(const CQuenMarkDocData* pDoc)
{
    m_IDRecs.RemoveDoc(pDoc);
}

// Gives the ID by which a generated command can refer to pDoc: the latest one the running script
// has for it, or else a new one from the host's number.
std::string CScriptProcessor::MakeScriptID(IScriptHost& host, CScriptProcessor* pRunning, const std::string& strPrefix,
                                           const CQuenMarkDocData* pDoc)
{
    if (pRunning != nullptr && pDoc != nullptr) {
        const CScriptIDRec* pRec = pRunning->m_IDRecs.FindByDoc(pDoc);
        if (pRec != nullptr && !pRec->m_IDs.empty())
            return pRec->m_IDs.back();
    }
    // Prefix "img" and number 7 give "_img7_". ScanWordChar refuses result IDs that begin with an
    // underscore, so a script cannot declare the same one itself.
    return "_" + strPrefix + std::to_string(host.NextScriptIdNumber()) + "_";
}
