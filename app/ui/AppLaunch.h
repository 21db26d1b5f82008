#pragma once

#include "app/OpnQueue.h"
#include "documents/OpnParms.h"
#include "operations/launch/DoneHandlers.h"
#include "operations/launch/Launch.h"
#include "platform/MessageTarget.h"

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

class CDocHistory;
class CQuenMarkDoc;
class CQuenMarkDocData;
class CQuenMarkDocManager;
class CQuenMarkDocModel;
class CScriptCmd;
class CScriptProcessor;
class IScriptHost;

// The running script's current command as a launch reads it; the command's
// documents are turned into the launches' ones by docOf.
class CAppScriptCmd final : public ILaunchScriptCmd {
public:
    CAppScriptCmd(CScriptCmd& cmd, std::function<ILaunchDoc*(CQuenMarkDocData*)> docOf)
        : m_Cmd(cmd), m_DocOf(std::move(docOf))
    {}
    bool HasResult1() const override;
    bool HasResult2() const override;
    std::size_t OperandCount() const override;
    ILaunchDoc* PopOperandDoc() override;
    std::string OperandString(std::size_t i) const override;
    std::optional<int> PopParam() override;
    std::vector<double> Numbers() const override;
    std::optional<tGroupRect> TakeTarget() override { return std::nullopt; }

private:
    CScriptCmd& m_Cmd;
    std::function<ILaunchDoc*(CQuenMarkDocData*)> m_DocOf;
};

// What the launches need of the program beyond its queue and router.
struct tAppLaunchServices {
    const IScriptState* pScript = nullptr;  // null: no script runs
    std::function<bool()> isScriptThreadAlive;
    std::function<void()> continueScript;
    std::function<void(int)> setLastGuiResult;
    std::function<int(const std::string&, const std::string&, unsigned)> messageBox;
    std::function<void(const std::string&)> setStatus;
    std::function<void(int, int)> setProgress;
    std::function<bool()> isMainFrameClosing;
    std::function<int()> interpolationSetting;
    std::function<int()> registerViewSetting;
    std::function<void(unsigned)> setBoxPolicy;
    // The program's default operation parameters.
    std::function<const COpnParms&()> defaultParms;
    // The operation history, the program's archive as documents see it
    // (the redo questions read it, a result that did not come about leaves
    // it).
    CDocHistory* pHistory = nullptr;
    // A document that goes away leaves the running script's documents.
    std::function<void(CQuenMarkDocData&)> forgetScriptDoc;
    // Runs the command sequence a group or folder operation built (null:
    // none), or merges it into the script that asked for the operation, and
    // finishes the operation in every case.
    std::function<void(std::unique_ptr<CScriptProcessor>)> runCommandSequence;
    // The host that processors run by the script thread are made with.
    std::function<IScriptHost*()> scriptThreadHost;
    // The open documents: in the collector's order, and found by any of
    // their names. The group of an entry of the images array (-1 none) and
    // a group's name.
    const CQuenMarkDocManager* pDocs = nullptr;
    std::function<int(int)> groupOf;
    std::function<std::string(int)> groupName;
    // Brings the image's window to the front and selects the image in the
    // Groups Manager.
    std::function<void(CQuenMarkDoc&)> showImage;
    // The next result view opens in the multiple-images view.
    std::function<void(bool)> setResultInMultiple;
    // The "Stars view" and "View revert" settings.
    std::function<int()> starsViewSetting;
    std::function<bool()> viewRevertSetting;
    // The open images of a document's group that overlap it, the largest
    // overlap first (none: the group's images in the collector's order).
    std::function<std::vector<CQuenMarkDocData*>(CQuenMarkDoc&)> overlappingDocs;
};

// A document as the launches and the done handlers see it. It keeps the
// stars mask's backup while Locate Stars runs.
class CAppLaunchDoc final : public ILaunchDoc, public IDoneDoc {
public:
    // services: the program's, for the image's group and the defaults of
    // its registration values (none: no group, factory values).
    explicit CAppLaunchDoc(CQuenMarkDoc& doc, const tAppLaunchServices* pServices = nullptr)
        : m_Doc(doc), m_pServices(pServices)
    {}
    CQuenMarkDoc& Doc() const { return m_Doc; }
    // The program's document, or its model, behind a launch's document:
    // every ILaunchDoc this program hands the launches is one of these.
    // Null for null.
    static CQuenMarkDoc* DocOf(ILaunchDoc* p);
    static CQuenMarkDocModel* ModelOf(ILaunchDoc* p);
    static CQuenMarkDocModel& ModelOf(ILaunchDoc& doc) { return *ModelOf(&doc); }

    // ILaunchDoc and IDoneDoc
    std::string Name() const override;
    tOpnDocMarks& Marks() override;
    bool HasStars() const override;
    void ClearStars() override;
    void ClearRegistration() override;

    // ILaunchDoc
    std::string PathName() const override;
    int GroupId() const override;
    int ImageType() const override;
    bool IsBayer() const override;
    int Channels() const override;
    int Bits() const override;
    tGroupRect FullRect() const override;
    tGroupRect DataRect() const override;
    bool MaskIsWhole() const override;
    bool IsCalibrated() const override;
    bool HasStarsMask() const override;
    bool HasSamples() const override;
    bool SameGeometry(const ILaunchDoc& other) const override;
    bool EnsureImageData() override;
    void BringImageToFront() override;
    void SaveStarsBackup(bool bHasMask) override;
    tRegValues RegValues() const override;
    bool DisplayTransforms() const override;
    bool RawAsRGB() const override;
    tCaptureParms CaptureParms() const override;
    void StoreCaptureParms(const tCaptureParms& c) override;
    void StoreRegValues(const tRegValues& v) override;
    std::optional<tGroupRawParms> GroupRaw() const override;

    // IDoneDoc
    bool HasMetrics() const override;
    void SetImageModified(bool bModified, unsigned nParts) override;
    bool RestoreStarsBackup() override;
    bool HasRegMap() const override;

private:
    CQuenMarkDoc& m_Doc;
    const tAppLaunchServices* m_pServices;
};

// The launches of the program: the launch and done interfaces over the
// program's documents, its operation queue and the worker's message router.
// The image operations with a result image live in AppLaunchOperations.cpp,
// the registration chain in AppLaunchRegister.cpp; the dialogs are the
// program's windows, given by SetDialogs (none: every dialog answers Cancel).
class CAppLaunch final : public ILaunchHost, public IDoneHost, public ILaunchHistory, public ILaunchDialogs {
public:
    CAppLaunch(COpnQueue& queue, CWorkerMsgRouter& router, tAppLaunchServices services);
    ~CAppLaunch() override;
    CAppLaunch(const CAppLaunch&) = delete;
    CAppLaunch& operator=(const CAppLaunch&) = delete;

    // Runs an Operations command on the document (the active image).
    void RunCommand(CQuenMarkDoc& doc, tOpnCommand cmd);
    // A script's operation request (codes 0 to 9) on the document; pCmd is
    // the script's current command. False for a code that is no operation.
    bool RunScriptOpn(CQuenMarkDoc& doc, int nCode, CScriptCmd* pCmd);
    // An Operations command's enabling for the document (null: none active).
    bool CanRun(CQuenMarkDoc* pDoc, tOpnCommand cmd) const;
    // What the enabling looks at for the document: the program's state and
    // the image here, the group, mask and view through the state source.
    tViewCmdState CommandState(CQuenMarkDoc& doc) const;
    // Fills the group's, the mask's and the view's part of a command state.
    void SetStateSource(std::function<void(CQuenMarkDoc&, tViewCmdState&)> source)
    {
        m_StateSource = std::move(source);
    }
    bool CanLocateStars(CQuenMarkDoc* pDoc) const { return CanRun(pDoc, CmdLocateStars); }
    // The launches' view of an open document (made on first use).
    ILaunchDoc& LaunchDoc(CQuenMarkDoc& doc) { return *EntryOf(doc).pDoc; }
    // The program's dialogs; null leaves every dialog answering Cancel.
    void SetDialogs(ILaunchDialogs* pDialogs) { m_pDialogs = pDialogs; }
    // The result of the latest valid Calibrate of source onto reference with
    // the current interpolation and the same linear choice, as the history
    // finds it; null for none (for group Calibrate).
    CQuenMarkDocData* FindCalibration(const CQuenMarkDocData& source, const CQuenMarkDocData& reference, bool bLinear);
    // Drops the adapters and message routes of the documents that are no
    // longer open.
    void KeepOnly(const std::vector<CQuenMarkDoc*>& openDocs);

    // ILaunchHost
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                      unsigned nHelpId = 0) override;
    void ContinueScript() override;
    void SetOpnStatus(const std::string& strText) override;
    std::vector<ILaunchDoc*> GroupDocs(int nGroup, const ILaunchDoc* pExclude) override;
    std::vector<ILaunchDoc*> OverlappingDocs(ILaunchDoc& doc) override;
    void QueueOperation(tLaunchRec rec) override;
    void ProcessOperationHead() override;
    int InterpolationSetting() const override;
    int RegisterViewSetting() const override;
    void SetResultInMultiple(bool b) override
    {
        if (m_Services.setResultInMultiple)
            m_Services.setResultInMultiple(b);
    }
    void SetBoxPolicy(unsigned n) override;

    // IDoneHost
    bool IsMainFrameClosing() const override;
    void DeferFrameDestruction(IDoneDoc& result) override;
    void DestroyFrameLater(IDoneDoc& result) override;
    void RemoveFromHistory(IDoneDoc& result) override;
    std::vector<IDoneDoc*> HistorySources(IDoneDoc& result) override;
    void OperationFinished() override;
    void ClearOperationQueue() override;
    bool IsQueueIdle() const override;
    // The results that fail leave the script's documents one by one, as
    // their frames go (DestroyFrameLater).
    void EmptyScriptDocs() override {}
    void SetLastGuiResult(int nResult) override;
    bool IsScriptThreadAlive() const override;
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override;
    void WarningBox(const std::string& strText, const std::string& strCaption) override;
    void SetProgress(int nPos, int nTotal) override;
    // The image's window in front and the image selected in the Groups Manager.
    void ShowImage(CQuenMarkDoc& doc);

    // ILaunchHistory (AppLaunchOperations.cpp; RegisterDone in AppLaunchRegister.cpp)
    std::vector<ILaunchDoc*> CalibrateResults(ILaunchDoc& source, ILaunchDoc& reference, int nInterpolation,
                                              bool bLinear, const tGroupRect& box) override;
    std::vector<ILaunchDoc*> CombineResults(const std::vector<ILaunchDoc*>& sources, const tLaunchParms& parms,
                                            const tGroupRect& box) override;
    std::vector<ILaunchDoc*> MergeResults(const std::vector<ILaunchDoc*>& rgb, const tLaunchParms& parms,
                                          const tGroupRect& box) override;
    std::vector<ILaunchDoc*> CropPadResults(ILaunchDoc& source, const tGroupRect& target) override;
    std::vector<ILaunchDoc*> CaptureResults(ILaunchDoc& source, const tCaptureParms& parms,
                                            const tGroupRect& box) override;
    bool RegisterDone(ILaunchDoc& source, int nGroup) override;
    bool IsDerivedFrom(ILaunchDoc& image, ILaunchDoc& source) override;

    // ILaunchDialogs: the program's windows (see SetDialogs).
    bool Calibrate(ILaunchDoc& doc, tCalibrateAnswer& a) override;
    bool Combine(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tCombineAnswer& a) override;
    bool Merge(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tMergeAnswer& a) override;
    bool CropPad(ILaunchDoc& doc, tCropPadAnswer& a) override;
    bool Preprocess(ILaunchDoc& frame, tPreprocessAnswer& a) override;
    bool RotateFlip(tRotateFlipAnswer& a) override;
    bool MaskDir(const std::string& strName, int nMode, tMaskDirAnswer& a) override;
    bool Register(ILaunchDoc& doc, tRegisterAnswer& a) override;

private:
    // The messages of one document's operations.
    class CRoute : public IWorkerMsgHandler {
    public:
        CRoute(CAppLaunch& owner, CAppLaunchDoc& doc) : m_Owner(owner), m_Doc(doc) {}
        void OnWorkerMessage(const tWorkerPayload& payload) override;

    private:
        CAppLaunch& m_Owner;
        CAppLaunchDoc& m_Doc;
    };
    struct tEntry {
        std::unique_ptr<CAppLaunchDoc> pDoc;
        std::unique_ptr<CRoute> pRoute;
        tTargetId nTarget = kNoTarget;
    };
    tEntry& EntryOf(CQuenMarkDoc& doc);
    // The launcher of one document, with the script's command when given.
    template <class Fn>
    void WithLauncher(CQuenMarkDoc& doc, CScriptCmd* pScriptCmd, Fn&& fn);
    // The launch document of an open document's data; null for none.
    ILaunchDoc* LaunchDocOf(const CQuenMarkDocData* pData);
    // A worker's message for one document's view.
    void OnWorkerMessage(CAppLaunchDoc& doc, const tWorkerPayload& payload);

    // Queueing by kind of request: Locate Stars (here), the registration
    // chain's map and Register (AppLaunchRegister.cpp), the operations with
    // a result image (AppLaunchOperations.cpp) and the group and folder
    // operations that generate a command sequence (AppLaunchBulk.cpp).
    void QueueLocateStars(tLaunchRec& rec);
    void QueueRegistration(tLaunchRec& rec);
    void QueueResultOperation(tLaunchRec& rec);
    // The new image's request: the source's description placed and sized by
    // the launch, and the operation's parameters.
    std::unique_ptr<CNewImageRec> MakeResultRequest(const tLaunchRec& rec, CQuenMarkDoc& source);
    // The start of a result operation, once its result documents exist:
    // the worker's job and what its done message will need.
    void StartResultOperation(tOpnType type, int nCropMode);
    void QueueBulkOperation(tLaunchRec& rec);
    // The done and progress messages of those; true when handled.
    bool OnRegistrationMessage(CAppLaunchDoc& doc, const tWorkerPayload& payload);
    bool OnOperationMessage(CAppLaunchDoc& doc, const tWorkerPayload& payload);
    bool OnBulkMessage(CAppLaunchDoc& doc, const tWorkerPayload& payload);
    // A request this build cannot run: the script learns that nothing was
    // made and goes on.
    void RefuseRequest(const tLaunchRec& rec);
    // The adapter of the open document whose data this is; null for none.
    CAppLaunchDoc* OpenDocOf(const CQuenMarkDocData* pData);
    // The document behind the queue's view of it; null when it is not open.
    CQuenMarkDoc* DocOf(const IOpnDoc* pDoc) const;
    // What the done message of a running result operation needs
    // (AppLaunchOperations.cpp), by result document.
    struct tResultOpn;
    std::map<const CQuenMarkDoc*, std::shared_ptr<tResultOpn>> m_ResultOpns;
    // Lets the calls put off until the current message is handled see
    // whether this object still lives.
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
    // The registration chain's start callbacks (AppLaunchRegister.cpp).
    void StartBuildRegMap(CQuenMarkDoc* pSource, const std::vector<CQuenMarkDoc*>& refs);
    void StartRegister(CQuenMarkDoc* pSource, int nRefGroup, tTargetId nView);
    // The open document, or null once it has closed.
    CQuenMarkDoc* OpenDoc(const CQuenMarkDoc* pDoc) const;

    COpnQueue& m_Queue;
    CWorkerMsgRouter& m_Router;
    tAppLaunchServices m_Services;
    const IScriptState& m_Script;
    COpnDoneHandlers m_Done;
    std::map<CQuenMarkDoc*, tEntry> m_Entries;
    ILaunchDialogs* m_pDialogs = nullptr;
    // What the running registration chain's workers read (AppLaunchRegister.cpp).
    struct tRegChain;
    std::shared_ptr<tRegChain> m_pRegChain;
    std::function<void(CQuenMarkDoc&, tViewCmdState&)> m_StateSource;
};
