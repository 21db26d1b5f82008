/*
 * Joins the launch logic to the open documents, the operation queue and the workers. RunCommand
 * and RunScriptOpn build a launcher for one call; what it decides comes back through
 * QueueOperation, and the workers' messages return later through a CRoute to OnWorkerMessage,
 * which sorts them by type. Each document used has an entry with its wrapper, its route and its
 * router target, made on first use by EntryOf and dropped by KeepOnly. The service callbacks are
 * tested before each call, and a missing one gives a neutral answer.
 */
#include "app/ui/AppLaunch.h"

#include "app/ui/AppMenus.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "platform/OpnTable.h"
#include "scripts/ScriptCmd.h"
#include "view/Texts.h"
#include "view/ui/ImageView.h"

#include <wx/docview.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

namespace {
// The state of a program that runs no scripts (launches made without one).
const CSettableScriptState kNoScript;
}  // namespace

// ---------------------------------------------------------------- the document

CQuenMarkDoc* CAppLaunchDoc::DocOf(ILaunchDoc* p)
{
    // The cast is not checked at run time, so p must be null or really point to a CAppLaunchDoc.
    return p != nullptr ? &static_cast<CAppLaunchDoc*>(p)->Doc() : nullptr;
}

CQuenMarkDocModel* CAppLaunchDoc::ModelOf(ILaunchDoc* p)
{
    return p != nullptr ? &static_cast<CAppLaunchDoc*>(p)->Doc().Model() : nullptr;
}

std::string CAppLaunchDoc::Name() const
{
    return m_Doc.Model().m_strName;
}
tOpnDocMarks& CAppLaunchDoc::Marks()
{
    return m_Doc.Marks();
}
bool CAppLaunchDoc::HasStars() const
{
    return m_Doc.Model().m_bStarsLocated;
}

// Clears the list, its flag and the mask together, so that HasStars, HasStarsMask and HasMetrics
// all answer false afterwards. The mask belongs to the image data and is skipped when there is
// none.
void CAppLaunchDoc::ClearStars()
{
    CQuenMarkDocModel& m = m_Doc.Model();
    m.m_Stars.DeleteAllStars();
    m.m_bStarsLocated = false;
    if (m.m_pImageData) {
        m.m_pImageData->m_bHasStarsMask = false;
        m.m_pImageData->m_StarsMask.Clear();
    }
}

// HasRegMap answers from the flag alone, so the flag must go together with the objects it speaks
// for.
void CAppLaunchDoc::ClearRegistration()
{
    CQuenMarkDocModel& m = m_Doc.Model();
    m.m_bHasRegMap = false;
    m.m_pDisplaceFn.reset();
    m.m_pRegMap.reset();
}

std::string CAppLaunchDoc::PathName() const
{
    return m_Doc.Model().m_PathName.string();
}

int CAppLaunchDoc::GroupId() const
{
    // An image in no group gives -1.
    return m_Doc.Model().Group().value_or(-1);
}

int CAppLaunchDoc::ImageType() const
{
    // The image types share their values with the launches' own.
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    return p ? static_cast<int>(p->m_nImageType) : LImgNormal;
}

bool CAppLaunchDoc::IsBayer() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    // Pattern 0 is a valid mosaic; only negative values mean none.
    return p != nullptr && p->m_Desc.m_nBayerPattern >= 0;
}
int CAppLaunchDoc::Channels() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    return p ? p->m_Desc.m_nChannels : 0;
}
int CAppLaunchDoc::Bits() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    return p ? p->m_Desc.m_nBits : 0;
}
tGroupRect CAppLaunchDoc::FullRect() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    if (p == nullptr)
        return {};
    // The order is row, column, height, width: the origin first, then the size.
    return {p->m_Desc.m_nOriginRow, p->m_Desc.m_nOriginCol, p->m_Desc.m_nHeight, p->m_Desc.m_nWidth};
}
bool CAppLaunchDoc::MaskIsWhole() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    // A document without image data counts as having a whole mask.
    return p == nullptr || CropMaskIsWhole(*p);
}

bool CAppLaunchDoc::IsCalibrated() const
{
    return m_Doc.Model().m_bCalibrated;
}
bool CAppLaunchDoc::HasStarsMask() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    return p != nullptr && p->m_bHasStarsMask;
}
// Origins are not compared, so frames of equal size cut from different places still match.
bool CAppLaunchDoc::SameGeometry(const ILaunchDoc& other) const
{
    // Calibration frames combine only with frames of the same mosaic: the
    // Bayer patterns must be equal, not only both present (as the command's
    // enabling rule has it).
    auto pattern = [](const ILaunchDoc& d) {
        // The pattern number can be read only from this class, hence the checked cast. Without a
        // number, -1 stands for no mosaic and -2 for a mosaic of unknown pattern, which equals
        // none of the patterns from 0 up; a frame with pattern 2 is therefore refused against it.
        const auto* pDoc = dynamic_cast<const CAppLaunchDoc*>(&d);
        const CImageData* p = pDoc != nullptr ? pDoc->m_Doc.Model().m_pImageData.get() : nullptr;
        return p != nullptr ? p->m_Desc.m_nBayerPattern : (d.IsBayer() ? -2 : -1);
    };
    return FullRect().nHeight == other.FullRect().nHeight && FullRect().nWidth == other.FullRect().nWidth &&
           Channels() == other.Channels() && Bits() == other.Bits() && pattern(*this) == pattern(other);
}
bool CAppLaunchDoc::EnsureImageData()
{
    return m_Doc.Model().EnsureImageData();
}

// Does nothing when the document has no view or its view has no frame.
void CAppLaunchDoc::BringImageToFront()
{
    if (wxView* pView = m_Doc.GetFirstView())
        if (wxWindow* pFrame = pView->GetFrame())
            pFrame->Raise();
}

void CAppLaunchDoc::SaveStarsBackup(bool bHasMask)
{
    CImageData* p = m_Doc.Model().m_pImageData.get();
    if (p == nullptr)
        return;
    p->m_StarsMask.SaveBackup(bHasMask);
}

bool CAppLaunchDoc::HasMetrics() const
{
    const CQuenMarkDocModel& m = m_Doc.Model();
    return m.m_bStarsLocated || HasStarsMask();
}

// The image's kind and statistics are reset only when bit 0x01 of nParts is set and the kind is
// not yet 0. With nParts 0x06, or on a second call, they stay as they are and only the modified
// marks change.
void CAppLaunchDoc::SetImageModified(bool bModified, unsigned nParts)
{
    // The done handlers mark a result modified once its operation has
    // written it: it is an image like any other from now on, with its own
    // statistics and display levels (Locate Stars and Release need them).
    if (bModified && (nParts & 0x01u) != 0)
        if (CImageData* p = m_Doc.Model().m_pImageData.get(); p != nullptr && p->m_nKind.load() != 0) {
            p->m_nKind.store(0);
            // The lock covers the reset of the done flag, which belongs to the statistics that
            // m_csStats guards.
            std::lock_guard lock(p->m_csStats);
            p->m_bStatsDone = false;
        }
    m_Doc.Model().SetImageModified(bModified, nParts, false);
    // The wx document's own flag is only raised here: with bModified false the model is told, but
    // the wx flag stays as it was.
    if (bModified)
        m_Doc.Modify(true);
}

// The mask flag is set from what the restore returned, so that it follows the backup and not the
// state before it.
bool CAppLaunchDoc::RestoreStarsBackup()
{
    CImageData* p = m_Doc.Model().m_pImageData.get();
    if (p == nullptr)
        return false;
    p->m_bHasStarsMask = p->m_StarsMask.RestoreBackup();
    return p->m_bHasStarsMask;
}

bool CAppLaunchDoc::HasRegMap() const
{
    return m_Doc.Model().m_bHasRegMap;
}

// ---------------------------------------------------------------- the script command

bool CAppScriptCmd::HasResult1() const
{
    return !m_Cmd.m_strResultIDs[0].empty();
}
bool CAppScriptCmd::HasResult2() const
{
    return !m_Cmd.m_strResultIDs[1].empty();
}
std::size_t CAppScriptCmd::OperandCount() const
{
    return m_Cmd.m_Operands.size();
}

// The leading :: picks the free function; without it the name would find this method, which takes
// no argument. Null comes back when there is no operand document, when no lookup was given, or
// when the document named is not open.
ILaunchDoc* CAppScriptCmd::PopOperandDoc()
{
    CQuenMarkDocData* pData = ::PopOperandDoc(m_Cmd);
    return pData != nullptr && m_DocOf ? m_DocOf(pData) : nullptr;
}

// An index past the end gives an empty string, so a missing operand looks the same as an empty
// one.
std::string CAppScriptCmd::OperandString(std::size_t i) const
{
    return i < m_Cmd.m_Operands.size() ? m_Cmd.m_Operands[i].m_strValue : std::string();
}

// Takes parameters from the front: {5, 2} gives 5, then 2, then nothing. Each call uses one up, so
// callers must ask in the order in which the script gave them.
std::optional<int> CAppScriptCmd::PopParam()
{
    if (m_Cmd.m_Parms.empty())
        return std::nullopt;
    const int n = m_Cmd.m_Parms.front();
    m_Cmd.m_Parms.erase(m_Cmd.m_Parms.begin());
    return n;
}

std::vector<double> CAppScriptCmd::Numbers() const
{
    return m_Cmd.m_NumOperands;
}

// ---------------------------------------------------------------- the launches

CAppLaunch::CAppLaunch(COpnQueue& queue, CWorkerMsgRouter& router, tAppLaunchServices services)
    : m_Queue(queue),
      m_Router(router),
      m_Services(std::move(services)),
      m_Script(m_Services.pScript != nullptr ? *m_Services.pScript : kNoScript),
      m_Done(*this)
{}

// The router was given the routes by reference and the entries own them, so each target is taken
// out before the entries are destroyed.
CAppLaunch::~CAppLaunch()
{
    for (auto& [pDoc, entry] : m_Entries)
        m_Router.Remove(entry.nTarget);
}

CAppLaunch::tEntry& CAppLaunch::EntryOf(CQuenMarkDoc& doc)
{
    // The first request for a document inserts an empty entry; an unset pDoc marks it as still to
    // be filled.
    tEntry& e = m_Entries[&doc];
    // A document made later at the address of one that has gone has its own
    // target: the stale entry is replaced.
    if (e.pDoc && e.nTarget != doc.FirstViewId()) {
        // Removed before the entry is reset, because the reset destroys the route registered under
        // the old target. An entry with target 7 for a document whose first view is 9 is stale in
        // this way.
        m_Router.Remove(e.nTarget);
        e = tEntry{};
    }
    if (!e.pDoc) {
        // The wrapper comes first, since the route made next keeps a reference to it.
        e.pDoc = std::make_unique<CAppLaunchDoc>(doc, &m_Services);
        e.pRoute = std::make_unique<CRoute>(*this, *e.pDoc);
        e.nTarget = doc.FirstViewId();
        m_Router.Add(e.nTarget, *e.pRoute);
    }
    return e;
}

// The documents dropped here may be gone already, so the keys are only compared as addresses and
// the target comes from the entry, not from the document.
void CAppLaunch::KeepOnly(const std::vector<CQuenMarkDoc*>& openDocs)
{
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        if (std::find(openDocs.begin(), openDocs.end(), it->first) == openDocs.end()) {
            m_Router.Remove(it->second.nTarget);
            // Erasing gives the next position, so the iterator is advanced by hand only when the
            // entry is kept.
            it = m_Entries.erase(it);
        } else {
            ++it;
        }
    }
}

tViewCmdState CAppLaunch::CommandState(CQuenMarkDoc& doc) const
{
    tViewCmdState s;
    // Any one of these blocks the commands: a running script, a queue at work, or an operation on
    // this very image.
    s.bBlocked = m_Script.IsScriptRunning() || !m_Queue.IsIdle() || doc.Marks().bInOperation;
    if (const CImageData* p = doc.Model().m_pImageData.get()) {
        s.nImageType = static_cast<int>(p->m_nImageType);
        s.bBayer = p->m_Desc.m_nBayerPattern >= 0;
        s.nChannels = p->m_Desc.m_nChannels;
    }
    // Called last, so that it sees the values filled in above and can change them.
    if (m_StateSource)
        m_StateSource(doc, s);
    return s;
}

bool CAppLaunch::CanRun(CQuenMarkDoc* pDoc, tOpnCommand cmd) const
{
    if (pDoc == nullptr || !pDoc->Model().m_bImageLoaded)
        return false;
    return OpnCommandEnabled(cmd, CommandState(*pDoc));
}

ILaunchDoc* CAppLaunch::LaunchDocOf(const CQuenMarkDocData* pData)
{
    // Any open document may be named, not only those launched from before.
    return OpenDocOf(pData);
}

// Makes a launcher that lives for the one call of fn. The launcher and the script adapter are gone
// on return, so fn must keep no pointer to either.
template <class Fn>
void CAppLaunch::WithLauncher(CQuenMarkDoc& doc, CScriptCmd* pScriptCmd, Fn&& fn)
{
    // The script's command answers the launch's questions from its
    // parameters; documents it names must be open ones.
    std::optional<CAppScriptCmd> cmd;
    if (pScriptCmd != nullptr)
        cmd.emplace(*pScriptCmd, [this](CQuenMarkDocData* pData) { return LaunchDocOf(pData); });
    // Null tells the launcher that no script command stands behind the launch.
    ILaunchScriptCmd* pCmd = cmd ? &*cmd : nullptr;
    tEntry& e = EntryOf(doc);
    // The image's own star parameters, or the program's defaults copied in.
    if (m_Services.defaultParms)
        doc.Model().EnsureStarParms(m_Services.defaultParms());
    COpnLauncher launcher(*e.pDoc, *this, m_Script, *this, *this, pCmd);
    fn(launcher);
}

void CAppLaunch::RunCommand(CQuenMarkDoc& doc, tOpnCommand cmd)
{
    WithLauncher(doc, nullptr, [cmd](COpnLauncher& l) { l.OnCommand(cmd); });
}

bool CAppLaunch::RunScriptOpn(CQuenMarkDoc& doc, int nCode, CScriptCmd* pCmd)
{
    bool bRan = false;
    // WithLauncher returns nothing, so the launcher's answer is carried out through the captured
    // bRan.
    WithLauncher(doc, pCmd, [&](COpnLauncher& l) { bRan = l.OnScriptOpn(nCode); });
    return bRan;
}

void CAppLaunch::CRoute::OnWorkerMessage(const tWorkerPayload& payload)
{
    // The route supplies the document for which its target was registered.
    m_Owner.OnWorkerMessage(m_Doc, payload);
}

void CAppLaunch::OnWorkerMessage(CAppLaunchDoc& doc, const tWorkerPayload& payload)
{
    // A worker's last message may still be on its way when its image
    // closes (the program closing on a signal terminates the operation and
    // then closes every image): it is dropped, with the routes of the
    // images that have gone.
    if (m_Services.pDocs) {
        const std::vector<CQuenMarkDoc*> open = m_Services.pDocs->Documents();
        if (std::find(open.begin(), open.end(), &doc.Doc()) == open.end()) {
            // This erases the entry that owns both doc and the route through which the call came,
            // so neither may be used again and the method returns at once.
            KeepOnly(open);
            return;
        }
    }
    if (const auto* pDone = std::get_if<tStarsDoneMsg>(&payload)) {
        // The view leaves its locating state before OnStarsDone runs, because that call can let
        // the next operation begin.
        CQuenMarkView* pView = ViewOfDocument(doc.Doc());
        if (pView != nullptr)
            pView->EndLocatingStars(m_Services.viewRevertSetting && m_Services.viewRevertSetting(),
                                    pDone->result == OpnOk);
        m_Done.OnStarsDone(doc, pDone->result);
        // The user learns how many stars were found, unless the next
        // operation already shows its own status.
        if (pDone->result == OpnOk && m_Queue.IsIdle() && m_Services.setStatus)
            m_Services.setStatus(StarsProgressText(doc.Doc().Model().m_Stars.GetStarCount()));
        return;
    }
    // The view shows the progress itself when there is one; the program's progress display is used
    // only without a view. Rows count from 0 and the display from 1, so last row 99 of 400 is
    // shown as 100 of 400.
    if (const auto* pProgress = std::get_if<tStarsProgressMsg>(&payload)) {
        if (CQuenMarkView* pView = ViewOfDocument(doc.Doc())) {
            pView->OnStarsProgress(pProgress->nLastRow);
            return;
        }
        const CImageData* p = doc.Doc().Model().m_pImageData.get();
        if (p != nullptr)
            SetProgress(pProgress->nLastRow + 1, p->m_Desc.m_nHeight);
        return;
    }
    // Each handler returns true when the message was its own, so the later ones are tried only
    // after the earlier ones decline.
    if (OnRegistrationMessage(doc, payload) || OnBulkMessage(doc, payload))
        return;
    OnOperationMessage(doc, payload);
}

int CAppLaunch::AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags, unsigned)
{
    // Without a message box service the answer is 0, which callers must not take for a button. The
    // last argument is not used.
    return m_Services.messageBox ? m_Services.messageBox(strText, strCaption, nFlags) : 0;
}

void CAppLaunch::ContinueScript()
{
    // A launch lets the script go on itself only when it refuses: the
    // script learns that nothing was made (a queued operation goes on
    // through the queue instead).
    if (!m_Script.IsScriptRunning())
        return;
    // Set before the script goes on, or it could read the result of an earlier command.
    SetLastGuiResult(1);
    if (m_Services.continueScript)
        m_Services.continueScript();
}

// The text is also kept in the queue, so it is there even when no status service is set.
void CAppLaunch::SetOpnStatus(const std::string& strText)
{
    m_Queue.m_strOpnStatus = strText;
    if (m_Services.setStatus)
        m_Services.setStatus(strText);
}

// The operation's description decides which queue path it takes; a kind of None goes the same way
// as Result. The record is this call's own copy, so the paths may change or empty it.
void CAppLaunch::QueueOperation(tLaunchRec rec)
{
    switch (OpnDesc(rec.nType).queue) {
    case tOpnQueueKind::Stars:
        QueueLocateStars(rec);
        break;
    case tOpnQueueKind::Registration:
        QueueRegistration(rec);
        break;
    case tOpnQueueKind::Bulk:
        QueueBulkOperation(rec);
        break;
    case tOpnQueueKind::None:
    case tOpnQueueKind::Result:
        QueueResultOperation(rec);
        break;
    }
}

void CAppLaunch::QueueLocateStars(tLaunchRec& rec)
{
    // A request without a document is dropped without a message.
    if (rec.pDoc == nullptr)
        return;
    auto* pDoc = static_cast<CAppLaunchDoc*>(rec.pDoc);
    // Register's chain locates the stars of images other than the one it
    // was launched on: each uses its own star parameters, or the defaults.
    if (m_Services.defaultParms)
        pDoc->Doc().Model().EnsureStarParms(m_Services.defaultParms());
    // Null when the record holds something other than an int; the operation then gets 0.
    const int* pMask = std::get_if<int>(&rec.data);
    CQuenMarkDoc* pQuenDoc = &pDoc->Doc();
    // The start function runs when the queue reaches the operation, not now. The image may have
    // closed by then, so the captured pointer is looked up again with OpenDoc and nothing is read
    // through it first. The status text is set in either case.
    m_Queue.QueueOperation(
        OpnLocateStars, pQuenDoc,
        [this, pQuenDoc](tTargetId) {
            // The image shows its stars as they are found, in front.
            if (CQuenMarkDoc* p = OpenDoc(pQuenDoc)) {
                if (CQuenMarkView* pView = ViewOfDocument(*p))
                    pView->StartLocatingStars(m_Services.starsViewSetting ? m_Services.starsViewSetting() : 1);
                ShowImage(*p);
            }
            SetOpnStatus(StartStatusText(OpnLocateStars));
        },
        nullptr, false, COpnData(pMask ? *pMask : 0));
}

void CAppLaunch::RefuseRequest(const tLaunchRec&)
{
    // Said like any other failure, so that a script's log gives the reason.
    AppMessageBox("The operation cannot be carried out: its image is no longer open, or holds no image data.",
                  "QuenMark", MbOk | MbIconExclamation | MbUsePolicy, 0u);
    // Only the result is set here; unlike ContinueScript, this does not tell the script to go on.
    if (m_Script.IsScriptRunning())
        SetLastGuiResult(1);
}

// ---------------------------------------------------------------- the dialogs

bool CAppLaunch::Calibrate(ILaunchDoc& doc, tCalibrateAnswer& a)
{
    // With no dialogs set, this and the other dialog methods answer false and leave the answer as
    // it came.
    return m_pDialogs && m_pDialogs->Calibrate(doc, a);
}
bool CAppLaunch::Combine(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tCombineAnswer& a)
{
    return m_pDialogs && m_pDialogs->Combine(doc, candidates, a);
}
bool CAppLaunch::Merge(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tMergeAnswer& a)
{
    return m_pDialogs && m_pDialogs->Merge(doc, candidates, a);
}
bool CAppLaunch::CropPad(ILaunchDoc& doc, tCropPadAnswer& a)
{
    return m_pDialogs && m_pDialogs->CropPad(doc, a);
}
bool CAppLaunch::Preprocess(ILaunchDoc& frame, tPreprocessAnswer& a)
{
    return m_pDialogs && m_pDialogs->Preprocess(frame, a);
}
bool CAppLaunch::RotateFlip(tRotateFlipAnswer& a)
{
    return m_pDialogs && m_pDialogs->RotateFlip(a);
}
bool CAppLaunch::MaskDir(const std::string& strName, int nMode, tMaskDirAnswer& a)
{
    return m_pDialogs && m_pDialogs->MaskDir(strName, nMode, a);
}
bool CAppLaunch::Register(ILaunchDoc& doc, tRegisterAnswer& a)
{
    return m_pDialogs && m_pDialogs->Register(doc, a);
}

// Starts the operation at the head only when the queue is idle, so a call made while one is
// running does nothing and cannot start a second.
void CAppLaunch::ProcessOperationHead()
{
    if (m_Queue.IsIdle())
        m_Queue.ProcessOperationHead();
}

int CAppLaunch::InterpolationSetting() const
{
    return m_Services.interpolationSetting ? m_Services.interpolationSetting() : 0;
}
int CAppLaunch::RegisterViewSetting() const
{
    return m_Services.registerViewSetting ? m_Services.registerViewSetting() : 0;
}
void CAppLaunch::SetBoxPolicy(unsigned n)
{
    if (m_Services.setBoxPolicy)
        m_Services.setBoxPolicy(n);
}

bool CAppLaunch::IsMainFrameClosing() const
{
    // A missing service counts as not closing, just as a missing one below counts as no live
    // script thread.
    return m_Services.isMainFrameClosing && m_Services.isMainFrameClosing();
}
void CAppLaunch::OperationFinished()
{
    m_Queue.OperationFinished();
}
void CAppLaunch::ClearOperationQueue()
{
    m_Queue.ClearOperationQueue();
}
bool CAppLaunch::IsQueueIdle() const
{
    return m_Queue.IsIdle();
}
void CAppLaunch::SetLastGuiResult(int nResult)
{
    if (m_Services.setLastGuiResult)
        m_Services.setLastGuiResult(nResult);
}
bool CAppLaunch::IsScriptThreadAlive() const
{
    return m_Services.isScriptThreadAlive && m_Services.isScriptThreadAlive();
}
int CAppLaunch::AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags)
{
    return AppMessageBox(strText, strCaption, nFlags, 0u);
}
void CAppLaunch::WarningBox(const std::string& strText, const std::string& strCaption)
{
    // Leaves out MbUsePolicy, unlike the box in RefuseRequest, and drops the answer.
    AppMessageBox(strText, strCaption, MbOk | MbIconExclamation, 0u);
}
void CAppLaunch::ShowImage(CQuenMarkDoc& doc)
{
    if (m_Services.showImage)
        m_Services.showImage(doc);
}

void CAppLaunch::SetProgress(int nPos, int nTotal)
{
    if (m_Services.setProgress)
        m_Services.setProgress(nPos, nTotal);
}
