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

class CQuenMarkDoc;
class CQuenMarkDocData;
class CScriptCmd;

// The running script's current command as a launch reads it; the command's
// documents are turned into the launches' ones by docOf.
class CAppScriptCmd final : public ILaunchScriptCmd {
public:
    CAppScriptCmd(CScriptCmd& cmd, std::function<ILaunchDoc*(CQuenMarkDocData*)> docOf)
        : m_Cmd(cmd), m_DocOf(std::move(docOf))
    {
    }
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
    std::function<bool()> isScriptRunning;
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
};

// A document as the launches and the done handlers see it. It keeps the
// stars mask's backup while Locate Stars runs.
class CAppLaunchDoc final : public ILaunchDoc, public IDoneDoc {
public:
    explicit CAppLaunchDoc(CQuenMarkDoc& doc) : m_Doc(doc) {}
    CQuenMarkDoc& Doc() const { return m_Doc; }

    // ILaunchDoc and IDoneDoc
    std::string Name() const override;
    tOpnDocMarks& Marks() override;
    bool HasStars() const override;
    void ClearStars() override;
    void ClearRegistration() override;

    // ILaunchDoc
    std::string PathName() const override;
    int GroupId() const override { return -1; }
    int ImageType() const override;
    bool IsBayer() const override;
    int Channels() const override;
    int Bits() const override;
    tGroupRect FullRect() const override;
    tGroupRect DataRect() const override { return FullRect(); }
    bool MaskIsWhole() const override { return true; }
    bool IsCalibrated() const override;
    bool HasStarsMask() const override;
    bool HasSamples() const override { return false; }
    bool SameGeometry(const ILaunchDoc& other) const override;
    bool EnsureImageData() override;
    void BringImageToFront() override;
    void SaveStarsBackup(bool bHasMask) override;
    tRegValues RegValues() const override { return {}; }
    bool DisplayTransforms() const override { return false; }
    bool RawAsRGB() const override { return false; }
    tCaptureParms CaptureParms() const override { return {}; }
    void StoreCaptureParms(const tCaptureParms&) override {}
    void StoreRegValues(const tRegValues&) override {}

    // IDoneDoc
    bool HasMetrics() const override;
    void SetImageModified(bool bModified, unsigned nParts) override;
    bool RestoreStarsBackup() override;
    bool HasRegMap() const override;

private:
    CQuenMarkDoc& m_Doc;
};

// The launches of the program: the launch and done interfaces over the
// program's documents, its operation queue and the worker's message router.
// Only Locate Stars is launched so far; the history holds no earlier
// results and the dialogs answer Cancel.
class CAppLaunch final : public ILaunchHost, public IDoneHost, public ILaunchHistory, public ILaunchDialogs {
public:
    CAppLaunch(COpnQueue& queue, CWorkerMsgRouter& router, tAppLaunchServices services);
    ~CAppLaunch() override;
    CAppLaunch(const CAppLaunch&) = delete;
    CAppLaunch& operator=(const CAppLaunch&) = delete;

    // Locate Stars on the document; pCmd is the script's command when a
    // script asked.
    void LocateStars(CQuenMarkDoc& doc, CScriptCmd* pCmd);
    // The Operations command's enabling for the document.
    bool CanLocateStars(CQuenMarkDoc* pDoc) const;
    // Drops the adapters and message routes of the documents that are no
    // longer open.
    void KeepOnly(const std::vector<CQuenMarkDoc*>& openDocs);

    // ILaunchHost
    bool IsScriptRunning() const override;
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                      unsigned nHelpId = 0) override;
    void ContinueScript() override;
    void SetOpnStatus(const std::string& strText) override;
    std::vector<ILaunchDoc*> GroupDocs(int, const ILaunchDoc*) override { return {}; }
    void QueueOperation(tLaunchRec rec) override;
    void ProcessOperationHead() override;
    int InterpolationSetting() const override;
    int RegisterViewSetting() const override;
    void SetResultInMultiple(bool) override {}
    void SetBoxPolicy(unsigned n) override;

    // IDoneHost
    bool IsMainFrameClosing() const override;
    void DeferFrameDestruction(IDoneDoc&) override {}
    void DestroyFrameLater(IDoneDoc&) override {}
    void RemoveFromHistory(IDoneDoc&) override {}
    std::vector<IDoneDoc*> HistorySources(IDoneDoc&) override { return {}; }
    void OperationFinished() override;
    void ClearOperationQueue() override;
    bool IsQueueIdle() const override;
    void EmptyScriptDocs() override {}
    void SetLastGuiResult(int nResult) override;
    bool IsScriptThreadAlive() const override;
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override;
    void WarningBox(const std::string& strText, const std::string& strCaption) override;
    void SetProgress(int nPos, int nTotal) override;

    // ILaunchHistory: no earlier results yet.
    std::vector<ILaunchDoc*> CalibrateResults(ILaunchDoc&, ILaunchDoc&, int, bool, const tGroupRect&) override
    {
        return {};
    }
    std::vector<ILaunchDoc*> CombineResults(const std::vector<ILaunchDoc*>&, const tLaunchParms&,
                                            const tGroupRect&) override
    {
        return {};
    }
    std::vector<ILaunchDoc*> MergeResults(const std::vector<ILaunchDoc*>&, const tLaunchParms&,
                                          const tGroupRect&) override
    {
        return {};
    }
    std::vector<ILaunchDoc*> CropPadResults(ILaunchDoc&, const tGroupRect&) override { return {}; }
    std::vector<ILaunchDoc*> CaptureResults(ILaunchDoc&, const tCaptureParms&, const tGroupRect&) override
    {
        return {};
    }
    bool RegisterDone(ILaunchDoc&, int) override { return false; }
    bool IsDerivedFrom(ILaunchDoc&, ILaunchDoc&) override { return false; }

    // ILaunchDialogs: none of these launches is wired yet.
    bool Calibrate(ILaunchDoc&, tCalibrateAnswer&) override { return false; }
    bool Combine(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tCombineAnswer&) override { return false; }
    bool Merge(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tMergeAnswer&) override { return false; }
    bool CropPad(ILaunchDoc&, tCropPadAnswer&) override { return false; }
    bool Preprocess(ILaunchDoc&, tPreprocessAnswer&) override { return false; }
    bool RotateFlip(tRotateFlipAnswer&) override { return false; }
    bool MaskDir(const std::string&, int, tMaskDirAnswer&) override { return false; }
    bool Register(ILaunchDoc&, tRegisterAnswer&) override { return false; }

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

    COpnQueue& m_Queue;
    CWorkerMsgRouter& m_Router;
    tAppLaunchServices m_Services;
    COpnDoneHandlers m_Done;
    std::map<CQuenMarkDoc*, tEntry> m_Entries;
};
