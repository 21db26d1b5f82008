/*
 * Turns a request on an image group or a directory into a sequence of script commands, to be run
 * after the worker has ended. Each worker fetches its request record, collects open documents or
 * scans for files, and adds commands to a CSequenceBuilder. It leaves through End or Deliver,
 * which put the sequence, or null when there is nothing to run, into the operation's done message.
 * A cancelled operation hands over no sequence, even when part of it was already built. The
 * entries of the worker table reach the application through a global host pointer, which
 * InstallBulkWorkers must set before any of them runs.
 */
#include "scripts/bulk/BulkWorkers.h"

#include "documents/DocData.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/FileTypes.h"
#include "imagedata/Paths.h"
#include "imagedata/Text.h"
#include "imagedata/ImageData.h"
#include "imagefiles/FITSDesc.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/ImageDataStore.h"
#include "platform/ConsoleAppServices.h"
#include "platform/TextPath.h"
#include "registration/workers/StarPrefetch.h"
#include "scripts/ScriptNumbers.h"
#include "scripts/ScriptProcessor.h"
#include "scripts/bulk/CalibrateOrder.h"
#include "scripts/bulk/DirScan.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// For messages that just inform; their return value is ignored.
constexpr unsigned kWarnFlags = MbIconExclamation | MbUsePolicy;                 // 0x1030
constexpr unsigned kQuestionFlags = MbYesNo | MbIconQuestion | BoxShowSequence;  // 0x124

const char* const kNoSourceDir = "The specified source directory does not exist";
const char* const kNoImageFiles = "The specified source directory contains no TIFF, JPEG, FITS or raw image files";

// The command sequence being built, with the identifiers it binds and
// declares. The commands are kept aside until the sequence is complete, so
// that a bracket can still go in front of them.
class CSequenceBuilder {
public:
    // The processor starts empty. It takes the bindings and declarations at once, but the commands
    // only in Finish.
    explicit CSequenceBuilder(IBulkHost& host)
        : m_host(host), m_pProc(std::make_unique<CScriptProcessor>(host.ScriptHost()))
    {}

    // An existing image: its identifier (the one a running script already
    // gives it, or a new one), bound to it and declared.
    std::string BindDoc(const std::string& strPrefix, CQuenMarkDocData& doc)
    {
        // The running processor is passed together with the document, so that the lookup can find
        // an identifier the script has already given this image.
        std::string strID =
            CScriptProcessor::MakeScriptID(m_host.ScriptHost(), m_host.RunningProcessor(), strPrefix, &doc);
        m_pProc->m_IDRecs.Append(strID, &doc);
        m_pProc->m_DeclaredIDs.push_back(strID);
        return strID;
    }
    // A result of a command: declared; the running sequence binds it.
    std::string NewID(const std::string& strPrefix)
    {
        // The null document asks for an identifier that stands for no image yet. Unlike BindDoc,
        // this adds no m_IDRecs entry, since the image will exist only once the command has run.
        std::string strID =
            CScriptProcessor::MakeScriptID(m_host.ScriptHost(), m_host.RunningProcessor(), strPrefix, nullptr);
        m_pProc->m_DeclaredIDs.push_back(strID);
        return strID;
    }

    // Queues one command and returns it, so that the caller can still add parameters or operands.
    // The reference survives later calls, because the vector holds pointers and the command itself
    // does not move when the vector grows.
    CScriptCmd& Add(std::string strName, std::string strResult, std::vector<std::string> operands,
                    std::vector<std::int32_t> parms = {}, std::unique_ptr<CImageDesc> pTarget = nullptr)
    {
        // The kind is 1 for a command that carries a target geometry, as Crop/Pad modes 4 and 5
        // do, and 0 for the others.
        const int nKind = pTarget ? 1 : 0;
        auto pCmd = std::make_unique<CScriptCmd>(std::move(strName), std::move(strResult), std::string(), std::string(),
                                                 nKind, std::move(pTarget));
        pCmd->m_OperandTexts = std::move(operands);
        pCmd->m_Parms = std::move(parms);
        m_Cmds.push_back(std::move(pCmd));
        return *m_Cmds.back();
    }

    // StartBulkOpn first and EndBulkOpn last, when there is any command:
    // the run cannot be paused or stopped in between.
    void Bracket()
    {
        // An empty sequence stays empty, so callers can still use Empty after this call to learn
        // whether any file gave commands. Commands added after this call land behind EndBulkOpn
        // and so outside the bracket.
        if (m_Cmds.empty())
            return;
        m_Cmds.insert(m_Cmds.begin(), std::make_unique<CScriptCmd>("StartBulkOpn", "", "", ""));
        Add("EndBulkOpn", "", {});
    }

    // Looks at commands alone: a builder that has bound its reference image but queued nothing is
    // still empty.
    bool Empty() const { return m_Cmds.empty(); }
    // Counts bound images as well as results. The directory workers derive their number of files
    // from it, so an extra identifier per file would change the number shown to the user.
    std::size_t DeclaredCount() const { return m_pProc->m_DeclaredIDs.size(); }

    // Moves the commands into the processor in the order they were added and gives the processor
    // away. The builder's own pointer is null afterwards, so this must be the last call on it.
    std::shared_ptr<CScriptProcessor> Finish()
    {
        for (auto& pCmd : m_Cmds)
            m_pProc->AppendCommand(std::move(pCmd));
        m_Cmds.clear();
        return std::shared_ptr<CScriptProcessor>(std::move(m_pProc));
    }

private:
    IBulkHost& m_host;
    // Owned here until Finish; BindDoc, NewID and DeclaredCount dereference it unchecked.
    std::unique_ptr<CScriptProcessor> m_pProc;
    std::vector<std::unique_ptr<CScriptCmd>> m_Cmds;
};

// The worker's end: the message the runner posts, and the outcome.
tOpnResult End(tOpnThreadParms& parms, bool bCancelled, std::shared_ptr<CScriptProcessor> pCommands, tOpnResult result)
{
    // The flag in the message and the returned result are set separately, so each caller must
    // choose both. The command pointer is null whenever there is nothing to run.
    parms.m_DoneMsg = tRunCommandsMsg{bCancelled, std::move(pCommands)};
    return result;
}

// Hands the sequence over, or drops it when the operation was stopped
// meanwhile.
tOpnResult Deliver(tOpnThreadParms& parms, CSequenceBuilder& seq)
{
    // The last look at the cancel state. A stop that arrives while the sequence is being built or
    // a question is on screen drops everything here.
    if (parms.IsCancelled())
        return End(parms, true, nullptr, OpnCancelled);
    return End(parms, false, seq.Finish(), OpnOk);
}

// The worker's request record, or null when the block holds none of that
// type; the block frees it with its data when the worker has ended.
template <class T>
T* Request(tOpnThreadParms& parms)
{
    // The pointer refers to data inside the operation block and is not owned by the caller.
    return parms.m_Data.Get<T>();
}

// Polled once per image or file in the loops. A loop merely breaks on it; the worker then tests
// IsCancelled, so that a half-built sequence is not handed over after a stop.
bool Interrupted(tOpnThreadParms& parms)
{
    return parms.CheckOpnInterrupt() != 0;
}

// The question before many files; true to go on.
bool AskToGoOn(IScriptHost& script, std::size_t nFiles, const char* szCaption, bool bRegister)
{
    // The second text warns that the process cannot be interrupted, because the directory
    // Preprocess and Mask runs are bracketed by StartBulkOpn and EndBulkOpn. Register adds no
    // bracket and gets the shorter text.
    const char* const szFormat =
        bRegister ? "This operation will require opening, processing and then closing %ld files.\n\n"
                    "Do you wish to continue with the operation?"
                  : "This operation will require opening, processing and then closing %ld files. This is not an "
                    "interruptable process and may require some time.\n\nDo you wish to continue with the operation?";
    // The longer text has fewer than 190 characters before the count is filled in, so it fits. A
    // much longer wording would be cut off by snprintf, not overflow.
    char szText[256];
    std::snprintf(szText, sizeof szText, szFormat, static_cast<long>(nFiles));
    return script.MessageBox(szText, szCaption, kQuestionFlags) == MbIdYes;
}

// Files whose names cannot be written into a command (a double quote or a
// line break) are left out of the run; the user is told how many.
void ReportUnquotable(IScriptHost& script, int nSkipped, const char* szCaption)
{
    if (nSkipped == 0)
        return;
    script.MessageBox(std::to_string(nSkipped) +
                          " image file(s) were left out: their names hold a double quote or a line break,"
                          " which a command cannot carry.",
                      szCaption, kWarnFlags);
}

std::string RawSuffixes(IBulkHost& host)
{
    return host.ScriptHost().Settings().strCameraRawSuffixes;
}

// Gives the path that the directory scan is to leave out, so that a run does not open the
// reference image's own file as a source.
std::string PathOf(const CQuenMarkDocData* pDoc)
{
    return pDoc ? pDoc->m_PathName.string() : std::string();
}

// Flags an image that queued commands refer to. The workers set it while building and do not reset
// it, so it stays set even when the sequence is dropped later.
void MarkUsed(CQuenMarkDocData& doc)
{
    doc.m_bRequired = true;
}

// ---- Calibrate over a group ---------------------------------------------

tOpnResult CalibrateGroup(tOpnThreadParms& parms, IBulkHost& host)
{
    // A missing record or reference ends the worker as OpnOk without commands: nothing to do is
    // not treated as a cancelled operation.
    const tCalibrateGroupParms* pReq = Request<tCalibrateGroupParms>(parms);
    if (!pReq || !pReq->pRefDoc)
        return End(parms, false, nullptr, OpnOk);
    CQuenMarkDocData& refDoc = *pReq->pRefDoc;
    const bool bClose = pReq->bCloseOriginals != 0;
    const bool bLinear = pReq->bLinearOnly != 0;
    IScriptHost& script = host.ScriptHost();

    std::vector<CQuenMarkDocData*> candidates = script.CollectDocuments(&refDoc, script.GetGroupId(refDoc));
    std::vector<CQuenMarkDocData*> refs{&refDoc};
    // An image calibrated before with the same settings is not calibrated
    // again; its calibrated copy serves as a reference instead.
    std::vector<CQuenMarkDocData*> remaining;
    // Each earlier result joins the references and its source leaves the work list. With sources A
    // and B, where A already has the calibrated copy A2, the references become the reference image
    // and A2, and B remains.
    for (CQuenMarkDocData* pCand : candidates) {
        if (CQuenMarkDocData* pDone = host.FindCalibration(*pCand, refDoc, bLinear))
            refs.push_back(pDone);
        else
            remaining.push_back(pCand);
    }
    candidates.clear();
    // A calibrated copy can itself be an open member of the group and so appear in the work list
    // too. Removing it here keeps it from being calibrated again and from being bound both as Ref
    // and as Src.
    for (CQuenMarkDocData* pCand : remaining)
        if (std::find(refs.begin(), refs.end(), pCand) == refs.end())
            candidates.push_back(pCand);
    if (candidates.empty())
        return End(parms, false, nullptr, OpnOk);

    CSequenceBuilder seq(host);
    // refRects, rowDocs and rowIDs share one index, the reference row: a row's rectangle, the
    // image it comes from and the identifier used in commands. candRects runs parallel to
    // candidates in the same way.
    std::vector<tImageRect> refRects;
    std::vector<CQuenMarkDocData*> rowDocs;  // the image whose geometry stands for each row
    std::vector<std::string> rowIDs;
    for (CQuenMarkDocData* pRef : refs) {
        refRects.push_back(host.GroupRect(*pRef));
        rowDocs.push_back(pRef);
        rowIDs.push_back(seq.BindDoc("Ref", *pRef));
    }
    std::vector<tImageRect> candRects;
    for (CQuenMarkDocData* pCand : candidates)
        candRects.push_back(host.GroupRect(*pCand));

    // Each pick names a candidate and the row it is calibrated onto, and its result becomes the
    // next row. With two references in rows 0 and 1, the first pick's result is row 2, and a later
    // pick may use row 2 as its reference. The rows must therefore be appended in exactly the
    // order of the picks.
    for (const tCalibratePick& pick : CalibrateOrder(refRects, candRects)) {
        CQuenMarkDocData& cand = *candidates[static_cast<std::size_t>(pick.nCandidate)];
        const std::size_t nRow = static_cast<std::size_t>(pick.nRefRow);
        // For a row made by an earlier pick this marks the source image, because the calibrated
        // image does not exist yet.
        MarkUsed(*rowDocs[nRow]);
        MarkUsed(cand);
        const std::string strSrc = seq.BindDoc("Src", cand);
        const std::string strCal = seq.NewID("Cal");
        std::vector<std::int32_t> cmdParms;
        // Parameters go by position, so the linear choice in second place needs the first one
        // written out: linear without closing gives {0, 1}, closing alone gives {1}, and neither
        // gives an empty list.
        if (bLinear)
            cmdParms = {bClose ? 1 : 0, 1};
        else if (bClose)
            cmdParms = {1};
        // The declared order follows the commands: the source, then the result.
        seq.Add("Calibrate", strCal, {strSrc, rowIDs[nRow]}, std::move(cmdParms));
        // The source stands in for its result here, while the identifier is the result's. Later
        // commands thus refer to the calibrated image, not to the uncalibrated one.
        rowDocs.push_back(&cand);
        rowIDs.push_back(strCal);
    }
    // Candidates were left at this point, so an order without picks ends as cancelled, unlike the
    // earlier exit where all the work was already done.
    if (parms.IsCancelled() || seq.Empty())
        return End(parms, true, nullptr, OpnCancelled);
    return Deliver(parms, seq);
}

// ---- Crop/Pad over a group ----------------------------------------------

tOpnResult CropPadGroup(tOpnThreadParms& parms, IBulkHost& host)
{
    const tCropPadGroupParms* pReq = Request<tCropPadGroupParms>(parms);
    if (!pReq)
        return End(parms, false, nullptr, OpnOk);
    CQuenMarkDocData* pRef = pReq->pRefDoc;
    const int nMode = pReq->nMode;
    const bool bClose = pReq->bCloseOriginals != 0;
    IScriptHost& script = host.ScriptHost();

    // The operation's own document decides the group. Without one the reference image does, and
    // without either the group is -1.
    const int nGroup =
        parms.m_pDocument ? script.GetGroupId(*parms.m_pDocument) : (pRef ? script.GetGroupId(*pRef) : -1);
    const std::vector<CQuenMarkDocData*> candidates = script.CollectDocuments(pRef, nGroup);
    if (candidates.empty())
        return End(parms, false, nullptr, OpnOk);

    CSequenceBuilder seq(host);
    std::string strRef;
    if (pRef) {
        strRef = seq.BindDoc("Ref", *pRef);
        MarkUsed(*pRef);
    }
    for (CQuenMarkDocData* pCand : candidates) {
        if (Interrupted(parms))
            break;
        const std::string strSrc = seq.BindDoc("Src", *pCand);
        const std::string strCP = seq.NewID("CP");
        // The mode comes first, followed by a 1 only when the originals are to be closed: mode 5
        // with closing gives {5, 1}, mode 6 without it gives {6}.
        std::vector<std::int32_t> cmdParms{nMode};
        if (bClose)
            cmdParms.push_back(1);
        std::vector<std::string> operands{strSrc};
        std::unique_ptr<CImageDesc> pTarget;
        // Modes 1 to 3 name the reference image as second operand. Modes 4 and 5 carry a geometry
        // instead, copied for each command because a command owns its target. Mode 6 needs
        // neither.
        if (nMode >= 1 && nMode <= 3)
            operands.push_back(strRef);
        else if ((nMode == 4 || nMode == 5) && pReq->pTarget)
            pTarget = std::make_unique<CImageDesc>(*pReq->pTarget);
        seq.Add("CropPad", strCP, std::move(operands), std::move(cmdParms), std::move(pTarget));
    }
    if (parms.IsCancelled())
        return End(parms, true, nullptr, OpnCancelled);
    return Deliver(parms, seq);
}

// ---- Directory runs -----------------------------------------------------

// The Bayer pattern at the group's origin and the multipliers of the first
// Bayer image of the reference group.
struct tRawOperands {
    int nPattern = 0;
    double dMult[3] = {1.0, 1.0, 1.0};
};

// The raw parameters of the group's Bayer images, which must all agree: a
// group whose images disagree gives the source images none.
std::optional<tRawOperands> GroupRawOperands(IScriptHost& script, int nGroup)
{
    // Points at descriptions inside the open documents without copying them. This relies on the
    // documents staying unchanged while the worker runs. Documents without image data are passed
    // over.
    std::vector<const CImageDesc*> descs;
    for (CQuenMarkDocData* pDoc : script.CollectDocuments(nullptr, nGroup))
        if (pDoc->m_pImageData)
            descs.push_back(&pDoc->m_pImageData->m_Desc);
    const std::optional<tGroupRawParms> agreed = AgreedRawParms(descs);
    if (!agreed)
        return std::nullopt;
    tRawOperands raw;
    raw.nPattern = agreed->nPattern;
    for (int i = 0; i < 3; ++i)
        raw.dMult[i] = agreed->mult[static_cast<std::size_t>(i)];
    return raw;
}

// A FITS file read into a new image object as a plain Open of it reads it
// (greyscale, no raw parameters); null for other files and files that
// cannot be read. Where the Open reads otherwise, the Locate Stars worker
// sees other pixels and locates the stars itself.
std::unique_ptr<CImageData> ReadForPrefetch(const std::filesystem::path& path, const tCoreSettings& settings)
{
    // Decided by the file extension alone, before anything is opened.
    if (!IsFITSExt(GetFileExt(PathToUtf8(path))))
        return nullptr;
    // A local set of application services with a copy of the settings, so that this read does not
    // go through the host.
    CConsoleAppServices app(nullptr);
    app.m_Settings = settings;
    auto pImage = std::make_unique<CImageData>(0, nullptr, settings);
    pImage->m_nInterpolation = settings.nInterpolation;
    CFITSParms fitsParms;
    // These values must stay in step with what an Open command without raw parameters does;
    // otherwise the prefetched stars belong to other pixels and the work is wasted.
    fitsParms.m_nGreyOpenMode = 0;
    fitsParms.m_nBayerPattern = -1;
    fitsParms.m_dMult = {0.0, 0.0, 0.0};
    CFITSDesc header(fitsParms);
    CImageDataStore store(*pImage);
    CFITSImage fits(path, store, app, header);
    if (!fits.Read(0))
        return nullptr;
    return pImage;
}

// The files a folder Register opens have their stars located ahead while
// it registers (the Locate Stars worker takes them), with the reference's
// star-location parameters, which the opened images get by default too.
void StartStarPrefetch(const std::vector<std::string>& files, const COpnParms& parms, const tCoreSettings& settings,
                       int nProcessors)
{
    std::vector<std::filesystem::path> paths;
    paths.reserve(files.size());
    for (const std::string& strFile : files)
        paths.push_back(PathFromUtf8(strFile));
    // The lambda holds its own copy of the settings, because files are read while the sequence
    // runs, after this function has returned. At least one processor is requested even if the
    // operation reports none.
    FolderStarPrefetch().Start(
        std::move(paths), parms, std::max(1, nProcessors),
        [settings](const std::filesystem::path& path) { return ReadForPrefetch(path, settings); });
}

// Scans the directory; false when the scan was stopped.
bool ScanFiles(tOpnThreadParms& parms, IBulkHost& host, const std::string& strDir, bool bRecurse,
               const std::string& strExcluded, std::vector<std::string>& files)
{
    // False means stopped and nothing else. A scan that finds no files returns true, so the
    // callers must check for an empty outcome themselves.
    return !ScanImageDir(&parms, strDir, bRecurse, strExcluded, RawSuffixes(host), files).bCancelled;
}

// Carries the choices of one folder Register into BuildRegisterDirCmds and brings back opened and
// bPlainOpens, which decide whether stars are located ahead.
struct tRegisterRun {
    std::string strRef;
    int nRefGroup = -1;
    std::string strExcluded;
    COpnParms regParms;
    bool bRelease = false;
    bool bApplyRaw = false;
    bool bSave = false;
    bool bRecurse = false;
    std::string strSourceDir;
    std::string strDest;  // quoted
    // The files the sequence opens, in order, and whether they open as
    // they are (no raw parameters given).
    std::vector<std::string> opened;
    bool bPlainOpens = true;
};

// Builds the Register commands per file; the number of files left out for
// their names.
int BuildRegisterDirCmds(tOpnThreadParms& parms, IBulkHost& host, CSequenceBuilder& seq,
                         std::vector<std::string>& results, tRegisterRun& run)
{
    // On a stop this returns 0 as if no name had been skipped. The caller has to test IsCancelled
    // before it reports anything.
    if (Interrupted(parms))
        return 0;
    IScriptHost& script = host.ScriptHost();
    std::optional<tRawOperands> raw;
    if (run.bApplyRaw)
        raw = GroupRawOperands(script, run.nRefGroup);
    std::vector<std::string> files;
    if (!ScanFiles(parms, host, run.strSourceDir, run.bRecurse, run.strExcluded, files))
        return 0;
    const std::string strRawSuffixes = RawSuffixes(host);
    int nSkipped = 0;
    for (const std::string& strFile : files) {
        if (Interrupted(parms))
            break;
        // Skipped without being counted, since the user is told only about names that cannot be
        // quoted. A reference without a group (-1) turns this test off.
        if (run.nRefGroup >= 0 && host.GetGroupOfPath(strFile) == run.nRefGroup)
            continue;  // already in the reference group
        const std::optional<std::string> quoted = QuoteString(strFile);
        if (!quoted) {
            ++nSkipped;
            continue;
        }
        // Identifiers are made only after the file has passed both tests, so each file kept
        // declares exactly two, Img and Reg. The file count in RegisterDir depends on this.
        const std::string strImg = seq.NewID("Img");
        CScriptCmd& open = seq.Add("Open", strImg, {*quoted});
        const std::string strExt = GetFileExt(strFile);
        const bool bFITS = IsFITSExt(strExt);
        run.opened.push_back(strFile);
        // Other file types keep a plain Open even when the group has raw parameters. A FITS or raw
        // file gets four more operands after its path: the pattern and the three multipliers.
        if (raw && (bFITS || IsRAWExt(strExt, strRawSuffixes))) {
            // One such file is enough to turn the prefetch off for the whole run, as its pixels
            // would differ from those a plain read gives.
            run.bPlainOpens = false;
            open.m_Parms = {0, 0, bFITS ? 2 : 3};
            open.m_OperandTexts.push_back(std::to_string(raw->nPattern));
            for (double dMult : raw->dMult)
                open.m_OperandTexts.push_back(FormatScriptNumber(dMult));
        }
        const std::string strReg = seq.NewID("Reg");
        const COpnParms& r = run.regParms;
        // The command takes two registration functions, the spline (0) and
        // the polynomial (1): the other polynomial codes a document may hold
        // go as the polynomial.
        seq.Add("Register", strReg, {strImg, run.strRef},
                {r.m_nDisplaceFn == 0 ? 0 : 1, r.m_nRegInterpolation, r.m_MatchParms.m_nNoiseCompensation,
                 r.m_MatchParms.m_bIgnorePrevious ? 0 : 1, r.m_nRegRectMode});
        // The source is closed before the next file opens.
        seq.Add("Close", "", {strImg});
        results.push_back(strReg);
        // The order matters: stars are located before the image is saved, and the image is
        // released only after saving. Without saving, the release choice adds no commands.
        if (run.bSave) {
            if (run.bRelease)
                seq.Add("LocateStars", "", {strReg}, {1});
            seq.Add("SaveAs", "", {strReg, run.strDest}, {0});
            if (run.bRelease)
                seq.Add("Release", "", {strReg});
        }
    }
    return nSkipped;
}

// The destination in quotes; nothing when it cannot be quoted.
std::optional<std::string> QuotedDest(const std::string& strDest, bool bSave)
{
    // When nothing is saved the result still counts as present, so an unusable destination does
    // not stop a run that will not write to it.
    if (!bSave)
        return std::string();
    return QuoteString(strDest);
}

tOpnResult RegisterDir(tOpnThreadParms& parms, IBulkHost& host)
{
    const tBulkOpnParms* pReq = Request<tBulkOpnParms>(parms);
    if (!pReq || !pReq->pRefDoc)
        return End(parms, false, nullptr, OpnOk);
    IScriptHost& script = host.ScriptHost();
    CQuenMarkDocData& refDoc = *pReq->pRefDoc;
    tRegisterRun run;
    // Without settings in the request, the defaults of COpnParms go into the Register commands.
    if (pReq->pOpnParms)
        run.regParms = *pReq->pOpnParms;
    run.bRelease = pReq->bOption1 != 0;
    run.bApplyRaw = pReq->bOption2 != 0;
    run.bSave = pReq->bSaveResults != 0;
    run.bRecurse = pReq->bIncludeSubdirs != 0;
    const bool bCloseResults = pReq->bCloseResults != 0;
    run.strSourceDir = pReq->strSourceDir;

    CSequenceBuilder seq(host);
    run.strRef = seq.BindDoc("Ref", refDoc);
    MarkUsed(refDoc);
    // Works on the run's own copy of the path, since the call may rewrite it; the scan later uses
    // that normalised form.
    if (!NormalizeDirPath(run.strSourceDir)) {
        script.MessageBox(kNoSourceDir, "Register", kWarnFlags);
        return End(parms, false, nullptr, OpnOk);
    }
    const std::optional<std::string> dest = QuotedDest(pReq->strDestDir, run.bSave);
    if (!dest) {
        script.MessageBox("The destination directory cannot be named in a command: its name holds a double quote"
                          " or a line break.",
                          "Register", kWarnFlags);
        return End(parms, false, nullptr, OpnOk);
    }
    run.strDest = *dest;
    run.nRefGroup = script.GetGroupId(refDoc);
    run.strExcluded = PathOf(&refDoc);

    std::vector<std::string> results;
    const int nSkipped = BuildRegisterDirCmds(parms, host, seq, results, run);
    if (parms.IsCancelled())
        return End(parms, false, nullptr, OpnCancelled);
    ReportUnquotable(script, nSkipped, "Register");
    // The limit is compared with identifiers, not files. The reference adds one and each file two,
    // so 3 files give 7, and 7 / 2 rounds down to 3 for the question.
    if (seq.DeclaredCount() > kRegisterAskAbove && !AskToGoOn(script, seq.DeclaredCount() / 2, "Register images", true))
        return End(parms, true, nullptr, OpnCancelled);
    if (results.empty()) {
        script.MessageBox("The specified source directory contains no TIFF, JPEG, FITS or raw image files that are"
                          " not already in the reference group.",
                          "Register", kWarnFlags);
        return End(parms, false, nullptr, OpnOk);
    }
    // One Close naming all results, placed at the end of the sequence so that each result stays
    // open until the last file has been registered.
    if (bCloseResults)
        seq.Add("Close", "", results);
    // Started only after every question has been answered, so that a refused run reads no files.
    // The star settings come from the reference document itself, not from the request.
    if (!parms.IsCancelled() && run.bPlainOpens)
        StartStarPrefetch(run.opened, refDoc.m_OpnParms, script.Settings(), parms.m_nProcessors);
    return Deliver(parms, seq);
}

tOpnResult PreprocessBulk(tOpnThreadParms& parms, IBulkHost& host)
{
    const tBulkOpnParms* pReq = Request<tBulkOpnParms>(parms);
    if (!pReq || !pReq->pRefDoc)
        return End(parms, false, nullptr, OpnOk);
    IScriptHost& script = host.ScriptHost();
    CQuenMarkDocData& frame = *pReq->pRefDoc;
    const bool bOpenImages = pReq->bOption1 != 0;
    const bool bCloseSource = pReq->bOption2 != 0;
    const bool bCloseResults = pReq->bCloseResults != 0;
    const bool bSave = pReq->bSaveResults != 0;
    const bool bRecurse = pReq->bIncludeSubdirs != 0;
    std::string strSourceDir = pReq->strSourceDir;

    CSequenceBuilder seq(host);
    const std::string strFld = seq.BindDoc("Fld", frame);
    MarkUsed(frame);
    std::vector<std::string> results;

    // Handles images that are already open. Its sequence consists of Preprocess commands alone,
    // without brackets and without the question about many files.
    if (bOpenImages) {
        if (!Interrupted(parms)) {
            for (CQuenMarkDocData* pSrc : host.CompatibleDocuments(frame)) {
                // The frame may be listed as compatible with itself, but it must not be
                // preprocessed with its own calibration.
                if (pSrc == &frame)
                    continue;
                if (Interrupted(parms))
                    break;
                const std::string strSrc = seq.BindDoc("Src", *pSrc);
                const std::string strPre = seq.NewID("Pre");
                results.push_back(strPre);
                seq.Add("Preprocess", strPre, {strSrc, strFld},
                        bCloseSource ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{});
            }
        }
        if (parms.IsCancelled())
            return End(parms, false, nullptr, OpnCancelled);
        // Binding the frame added no command, so an empty builder means that no other image was
        // found.
        if (seq.Empty()) {
            script.MessageBox("There are no compatible open images", "Preprocess", kWarnFlags);
            return End(parms, false, nullptr, OpnOk);
        }
        return Deliver(parms, seq);
    }

    if (!NormalizeDirPath(strSourceDir)) {
        script.MessageBox(kNoSourceDir, "Preprocess", kWarnFlags);
        return End(parms, false, nullptr, OpnOk);
    }
    const std::optional<std::string> dest = QuotedDest(pReq->strDestDir, bSave);
    if (!dest) {
        script.MessageBox("The destination directory cannot be named in a command: its name holds a double quote"
                          " or a line break.",
                          "Preprocess", kWarnFlags);
        return End(parms, false, nullptr, OpnOk);
    }
    int nSkipped = 0;
    std::vector<std::string> files;
    // If the scan is stopped, the whole block is skipped and the cancel test below ends the
    // worker.
    if (!Interrupted(parms) && ScanFiles(parms, host, strSourceDir, bRecurse, PathOf(&frame), files)) {
        for (const std::string& strFile : files) {
            if (Interrupted(parms))
                break;
            const std::optional<std::string> quoted = QuoteString(strFile);
            if (!quoted) {
                ++nSkipped;
                continue;
            }
            const std::string strImg = seq.NewID("Img");
            seq.Add("Open", strImg, {*quoted});
            const std::string strPre = seq.NewID("Pre");
            seq.Add("Preprocess", strPre, {strImg, strFld});
            // Each source is closed before the next file opens, so the sequence holds one source
            // image open at a time.
            seq.Add("Close", "", {strImg});
            results.push_back(strPre);
            if (bSave)
                seq.Add("SaveAs", "", {strPre, *dest}, {0});
        }
        seq.Bracket();
    }
    if (parms.IsCancelled())
        return End(parms, false, nullptr, OpnCancelled);
    ReportUnquotable(script, nSkipped, "Preprocess");
    // Also reached when files were found but all had names that cannot be quoted; the user then
    // sees both messages.
    if (results.empty()) {
        script.MessageBox(kNoImageFiles, "Preprocess", kWarnFlags);
        return End(parms, false, nullptr, OpnOk);
    }
    // The frame counts once and each file twice, as in RegisterDir: 10 files give 21 identifiers,
    // and 21 / 2 gives 10.
    if (seq.DeclaredCount() > kRegisterAskAbove &&
        !AskToGoOn(script, seq.DeclaredCount() / 2, "Apply Preprocessing", false))
        return End(parms, true, nullptr, OpnCancelled);
    // The bracket is already in place, so this Close runs after EndBulkOpn.
    if (bCloseResults)
        seq.Add("Close", "", results);
    return Deliver(parms, seq);
}

tOpnResult MaskDir(tOpnThreadParms& parms, IBulkHost& host)
{
    const tMaskDirParms* pReq = Request<tMaskDirParms>(parms);
    // The operation's document takes precedence over the one in the request, which serves only
    // when the operation has none.
    CQuenMarkDocData* pMasked = parms.m_pDocument ? parms.m_pDocument : (pReq ? pReq->pMaskedDoc : nullptr);
    if (!pReq || !pMasked)
        return End(parms, false, nullptr, OpnOk);
    IScriptHost& script = host.ScriptHost();
    const bool bRecurse = pReq->bIncludeSubdirs != 0;
    std::string strDir = pReq->strDirectory;

    CSequenceBuilder seq(host);
    const std::string strRef = seq.BindDoc("Ref", *pMasked);
    MarkUsed(*pMasked);
    if (!NormalizeDirPath(strDir)) {
        script.MessageBox(kNoSourceDir, "Mask", kWarnFlags);
        return End(parms, false, nullptr, OpnOk);
    }
    int nSkipped = 0;
    std::vector<std::string> files;
    if (!Interrupted(parms) && ScanFiles(parms, host, strDir, bRecurse, PathOf(pMasked), files)) {
        for (const std::string& strFile : files) {
            if (Interrupted(parms))
                break;
            const std::optional<std::string> quoted = QuoteString(strFile);
            if (!quoted) {
                ++nSkipped;
                continue;
            }
            const std::string strImg = seq.NewID("Img");
            seq.Add("Open", strImg, {*quoted});
            // Mask has no result identifier: its operands are the image that supplies the mask and
            // the image just opened.
            seq.Add("Mask", "", {strRef, strImg});
            seq.Add("Close", "", {strImg});
        }
        seq.Bracket();
    }
    if (parms.IsCancelled())
        return End(parms, false, nullptr, OpnCancelled);
    ReportUnquotable(script, nSkipped, "Mask");
    if (seq.Empty()) {
        script.MessageBox(kNoImageFiles, "Mask", kWarnFlags);
        return End(parms, false, nullptr, OpnOk);
    }
    // A file declares one identifier here, not two, so the count is taken by subtracting the
    // masked image: 5 files give 6 identifiers, and 6 - 1 is 5.
    if (seq.DeclaredCount() > kMaskAskAbove &&
        !AskToGoOn(script, seq.DeclaredCount() - 1, "Apply Cropping Mask", false))
        return End(parms, true, nullptr, OpnCancelled);
    return Deliver(parms, seq);
}

// Not owned. The host must outlive every worker started through the table.
IBulkHost* g_pInstalledHost = nullptr;

}  // namespace

// This and the four procedures below take the host as an argument, so they can be called directly
// without the installed pointer.
tOpnResult CalibrateGroupProc(tOpnThreadParms& parms, IBulkHost& host)
{
    return CalibrateGroup(parms, host);
}
tOpnResult CropPadGroupProc(tOpnThreadParms& parms, IBulkHost& host)
{
    return CropPadGroup(parms, host);
}
tOpnResult RegisterDirProc(tOpnThreadParms& parms, IBulkHost& host)
{
    return RegisterDir(parms, host);
}
tOpnResult PreprocessBulkProc(tOpnThreadParms& parms, IBulkHost& host)
{
    return PreprocessBulk(parms, host);
}
tOpnResult MaskDirProc(tOpnThreadParms& parms, IBulkHost& host)
{
    return MaskDir(parms, host);
}

// Fills the table entries of the five bulk operations. The lambdas capture nothing and read the
// pointer when they run, so a second call with another host also redirects the entries of a table
// filled earlier.
void InstallBulkWorkers(tOpnThreadProcTable& table, IBulkHost& host)
{
    g_pInstalledHost = &host;
    table[OpnCalibrateGroup] = [](tOpnThreadParms& parms) { return CalibrateGroupProc(parms, *g_pInstalledHost); };
    table[OpnCropPadGroup] = [](tOpnThreadParms& parms) { return CropPadGroupProc(parms, *g_pInstalledHost); };
    table[OpnRegisterDir] = [](tOpnThreadParms& parms) { return RegisterDirProc(parms, *g_pInstalledHost); };
    table[OpnPreprocessBulk] = [](tOpnThreadParms& parms) { return PreprocessBulkProc(parms, *g_pInstalledHost); };
    table[OpnMaskDir] = [](tOpnThreadParms& parms) { return MaskDirProc(parms, *g_pInstalledHost); };
}
