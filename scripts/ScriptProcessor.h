#pragma once

#include "scripts/ScriptCmd.h"
#include "scripts/ScriptHost.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CQuenMarkDocData;

enum tScriptState : int {
    ScriptValidating = 0,
    ScriptFinished = 1,
    ScriptExecuting = 2,
    ScriptSuspended = 3,
    ScriptWaitingGUI = 5,
};

// Results of a processor.
enum : int {
    ScriptResultOk = 0,
    ScriptResultInvalid = 3,  // failed validation or named no routine
    ScriptResultFailed = 4,   // a command failed during execution
};

// Results of the last GUI request.
enum : int {
    GuiResultOk = 0,
    GuiResultNoImage = 1,
    GuiResultOpenFailed = 2,
    GuiResultCancelled = 3,
};

class CScriptProcessor;
struct tStatementScan;
struct tScriptToken;

// One routine of the language: its handler and its name, compared exactly.
struct CScriptRtn {
    bool (CScriptProcessor::*m_pHandler)();
    std::string_view m_strName;
};

// The routines in their table order.
class CScriptRtnsTbl {
public:
    CScriptRtnsTbl();
    // The handler of the first routine of that name, or null.
    bool (CScriptProcessor::*Lookup(std::string_view strName) const)();
    const std::vector<CScriptRtn>& Entries() const { return m_entries; }

private:
    std::vector<CScriptRtn> m_entries;
};

// The log file of a script: the script's path with its extension (the part
// of the file name from its last '.', a leading '.' excepted) replaced by
// ".log", or ".log" appended when the file name has none; when that is the
// script's own path, ".log" is appended once more.
std::filesystem::path ScriptLogPath(const std::filesystem::path& scriptPath);

// Runs a script file, validating it first, or a command sequence built by
// the program. Lives on the script control thread; the GUI thread reads the
// current command and calls RemoveDocIDs and MergeSequence only while that
// thread waits.
//
// The processor keeps its own current directory for the script: relative
// paths of the script are taken from it and SetDirectory changes it; the
// process's current directory is never changed.
class CScriptProcessor {
public:
    explicit CScriptProcessor(IScriptHost& host);
    ~CScriptProcessor();
    CScriptProcessor(const CScriptProcessor&) = delete;
    CScriptProcessor& operator=(const CScriptProcessor&) = delete;

    // Prepares a run. With a path, opens the script and creates its log
    // (false when either fails) and starts validating; with an empty path
    // runs the commands already held as a generated sequence. Relative
    // script paths are taken from the process's current directory, which
    // also becomes the script's starting directory unless SetStartDirectory
    // gave another one.
    bool BeginScript(const std::string& strPath);
    void SetStartDirectory(const std::filesystem::path& dir) { m_StartDir = dir; }

    // One step of the script thread: resumes a suspended script, then
    // ProcessNext.
    void Step();
    // Handles at most one command.
    void ProcessNext();

    // Binds a command's result identifiers to the documents a GUI request
    // produced; the note or warning to log goes to strOut.
    void Assign(const std::vector<CQuenMarkDocData*>& produced, CScriptCmd& cmd, std::string& strOut,
                int nLastGuiResult);
    // Inserts another processor's commands after the current one, with its
    // identifiers; the caller deletes the other processor afterwards.
    void MergeSequence(CScriptProcessor& other);
    // Forgets the image record of a document that left the script.
    void RemoveDocIDs(const CQuenMarkDocData* pDoc);

    // Resolves the current command's operand texts by the nibble mask
    // (first operand in the lowest nibble: 1 image identifier, 2 string or
    // label, 3 either, +4 any number, +8 an integer).
    bool ResolveOperands(bool bRequireImage, unsigned nKindMask, bool bAllowNone, bool bAnyNumberAfter4);

    // Makes a command of the sequence the current one, for code that
    // resolves or checks a command outside a run.
    void SetCurrentCommand(CScriptCmd& cmd) { m_pCurrentCmd = &cmd; }

    // Log and error reporting.
    bool Error(bool bCondition, const std::string& strMessage);
    void Warning(const std::string& strMessage);
    void Note(const std::string& strMessage);
    void EchoLine(const std::string& strText);

    // Building command sequences: appends a command (the builders of group
    // and directory operations) and an identifier record.
    CScriptCmd& AppendCommand(std::unique_ptr<CScriptCmd> pCmd);

    // State read by the script thread and the GUI.
    tScriptState State() const { return m_nState; }
    void SetState(tScriptState state) { m_nState = state; }
    // A run whose commands all passed but some of whose requests failed (an
    // image that did not open, a save that was not written, an operation
    // that made no result) ends as a failed run: an unattended caller can
    // tell it from a run that made everything it asked for.
    int Result() const
    {
        return m_nResult == ScriptResultOk && m_nFailedRequests > 0 ? int{ScriptResultFailed} : m_nResult;
    }
    void SetResult(int nResult) { m_nResult = nResult; }
    // Requests of the GUI that failed while the run went on.
    unsigned FailedRequestCount() const { return m_nFailedRequests; }
    // Logs a request that failed, with the GUI's reason when it gave one,
    // as a warning (the run goes on), and counts it. With bOnlyWithReason
    // nothing happens unless the GUI gave a reason.
    void RequestFailed(const std::string& strWhat, bool bOnlyWithReason = false);
    // The single-step mode is left (an unattended run cannot be stepped).
    void SetNormalStep() { m_bNormalStep = true; }
    CScriptCmd* CurrentCommand() const { return m_pCurrentCmd; }
    int PendingRequests() const { return m_nPendingRequests; }
    bool IgnoreWarningsSet() const { return m_bIgnoreWarnings; }
    bool NormalStepSet() const { return m_bNormalStep; }
    unsigned WarningCount() const { return m_nWarnings; }
    unsigned SyntaxErrorCount() const { return m_nSyntaxErrors; }
    unsigned SemanticErrorCount() const { return m_nSemanticErrors; }
    const std::filesystem::path& CurrentDirectory() const { return m_CurrentDir; }
    const std::filesystem::path& LogPath() const { return m_LogPath; }
    CQuenMarkDocData* ScratchDocument() const { return m_pScratchDoc.get(); }

    // Handed over by the script thread before each step.
    std::vector<CQuenMarkDocData*> m_ProducedDocs;
    int m_nLastGuiResult = 0;

    CScriptCmdSeq m_CmdSeq;
    std::vector<std::string> m_DeclaredIDs;
    CScriptIDRecLst m_IDRecs;
    std::string m_strMessage;  // text of notes and of requests' paths

    // Builds a generated identifier: the identifier that a running script
    // last gave the document, or "_<prefix><n>_" from the host's counter.
    static std::string MakeScriptID(IScriptHost& host, CScriptProcessor* pRunning, const std::string& strPrefix,
                                    const CQuenMarkDocData* pDoc);

    // The routines (one per entry of the routine table).
    bool Calibrate();
    bool CaptureDisplay();
    bool Close();
    bool CloseAll();
    bool Combine();
    bool CropPad();
    bool Describe();
    bool EndBulkOpn();
    bool Label();
    bool LocateStars();
    bool Mask();
    bool Merge();
    bool Open();
    bool OpenGroup();
    bool Preprocess();
    bool Quit();
    bool Register();
    bool Release();
    bool Reload();
    // The common checks of Release and Reload: no results, no parameters,
    // at least one operand, the operands resolved when executing. False on
    // an error; bExecute tells whether the operands are to be worked on.
    bool ImageOperandsCommand(bool& bExecute);
    bool RotateFlip();
    bool Save();
    bool SaveAll();
    bool SaveAs();
    bool SetDirectory();
    bool SetImageGroup();
    bool SetPreference();
    bool Split();
    bool StartBulkOpn();
    bool Suspend();
    bool IgnoreWarnings();
    bool NormalStep();
    bool SingleStep();

private:
    // Reader and parser (validation pass). Characters are looked at ahead
    // of reading them (PeekChar) and read (ReadChar) only as the parser
    // takes them: reading echoes them to the log and moves the column, so
    // the parser reads exactly up to the character it stops at.
    bool PeekChar(std::size_t nAhead, char& c);
    bool ReadChar(char& c);
    void ReadChars(std::size_t nCount);
    void DropLookahead();
    // The next token of the script, looked at but not yet read.
    void PeekToken(tScriptToken& tok);
    bool ParseStatement();
    // The next command of the parsed script, when executing.
    bool NextParsedCommand();
    // The statement's parser: each reads the token into the statement.
    // False when the statement cannot go on; the scan then says why.
    bool TakeToken(tStatementScan& scan, const tScriptToken& tok);
    bool TakeWord(tStatementScan& scan, const tScriptToken& tok);
    bool TakeDirective(tStatementScan& scan, const tScriptToken& tok);
    bool TakeString(tStatementScan& scan, const tScriptToken& tok);
    // A single character: white space, a line end or punctuation.
    static bool ScanChar(tStatementScan& scan, char c);
    // The script ended: a fault unless between statements.
    static bool ScanEnd(tStatementScan& scan);
    bool SyntaxError(bool bCondition, const std::string& strMessage, char cOffending, bool bAtEnd = false);
    bool ParseResultIDs(const std::string& strText, CScriptCmd& cmd);
    bool ParseParms(const std::string& strText, CScriptCmd& cmd);
    static void ParseOperands(const std::string& strText, CScriptCmd& cmd);

    // Log lines.
    void WriteLogLine();
    void WriteRawLine(const std::string& strLine);
    void FlushPartialLine();
    void LogCmd();
    void ValidationSummary();

    // Helpers of the routines.
    bool Validating() const { return m_nState == ScriptValidating; }
    bool CheckResultCount(int nMin, int nMax);
    void BindResultsToScratch();
    void AddIDToDocRecord(CQuenMarkDocData* pDoc, const std::string& strID);
    std::string DocName(const CQuenMarkDocData& doc) const;
    std::filesystem::path ResolvePath(const std::string& strPath) const;
    bool IsCalibrationFrame(const CQuenMarkDocData& doc) const;
    bool IsSpecialGroup(int nGroup);
    bool PostOperation(CQuenMarkDocData* pDoc, int nCode);
    bool ResolveRelativeDirectory(COperand& op, bool bSource);
    std::string RawSuffixes();
    // True when the file exists and another open document was read from or
    // saved to it.
    bool IsFileOfOtherOpenDoc(const CQuenMarkDocData& doc, const std::filesystem::path& path);
    bool KeepSameGeometry(const CQuenMarkDocData& base, std::vector<CQuenMarkDocData*>& docs) const;

    IScriptHost& m_host;

    int m_nResult = ScriptResultOk;
    CScriptCmd* m_pCurrentCmd = nullptr;
    std::unique_ptr<CQuenMarkDocData> m_pScratchDoc;
    bool m_bHasLog = false;
    bool m_bEndOfFile = false;
    bool m_bDirValid = false;
    bool m_bIgnoreWarnings = false;
    bool m_bSingleStepToggle = false;
    int m_nColumn = 0;
    int m_nEndColumn = 0;     // column of the line end just read
    bool m_bMidLine = false;  // part of the current script line has been read
    int m_nLineChars = 0;     // characters of the current script line read, whatever was written
    unsigned m_nWarnings = 0;
    unsigned m_nSyntaxErrors = 0;
    unsigned m_nSemanticErrors = 0;
    unsigned m_nFailedRequests = 0;
    tScriptState m_nState = ScriptValidating;
    bool m_bNormalStep = true;
    std::ifstream m_ScriptFile;
    std::string m_Lookahead;  // characters looked at but not read (from m_nLookaheadPos)
    std::size_t m_nLookaheadPos = 0;
    std::ofstream m_LogFile;
    std::filesystem::path m_LogPath;
    std::filesystem::path m_StartDir;    // the script's directory when it began
    std::filesystem::path m_CurrentDir;  // the script's current directory
    CScriptRtnsTbl m_Rtns;
    CScriptCmdSeq::iterator m_itNext;
    CScriptCmdSeq::iterator m_itCurrent;
    int m_nPendingRequests = 0;
    std::string m_strLogLine;
};
