/*
 * Answers the questions of the bulk workers with data that belongs to the GUI thread. Nearly all
 * calls go through OnGui, which runs a job there by way of the hand-over, waits for its answer and
 * returns a fallback when the job did not run. CWorkerScriptHost wraps the program's script host
 * in this way, method by method, while CAppBulkHost adds the queries on running scripts,
 * rectangles, calibrations and compatible images. Callers must expect the fallbacks: a cancelled
 * result, -1, false, null or an empty list.
 */
#include "app/ui/AppBulkHost.h"

#include "app/ImagesAry.h"
#include "app/MessageBoxModel.h"
#include "documents/DocModel.h"
#include "imagedata/ImageData.h"
#include "scripts/ScriptProcessor.h"

#include <optional>
#include <utility>

namespace {

// Runs fn where the documents live and returns its answer; fallback when
// the program shut down before it could run.
template <class T>
T OnGui(CGuiHandOver& handOver, const std::function<T()>& fn, T fallback)
{
    // A caller already on the GUI thread gets the answer of fn directly, and the fallback plays no
    // part.
    if (handOver.IsGuiThread())
        return fn();
    // The answer is shared with the job, and the job holds copies of what
    // it reads, so that a call abandoned at shut-down while its job runs (a
    // box still open) never leaves the job using this frame.
    auto pOut = std::make_shared<std::optional<T>>();
    const int nAnswer = handOver.Call(
        [pOut, fn] {
            *pOut = fn();
            // The job answers 1 after storing its result, and the hand-over is given 0 as the
            // answer for a job that did not run. The two stay distinct even when the result itself
            // is 0, false or null.
            return 1;
        },
        0);
    if (nAnswer != 1 || !pOut->has_value())
        return fallback;
    // The first star reaches the optional, the second its value. The job has finished by now, so
    // the value can be moved out.
    return std::move(**pOut);
}

}  // namespace

// The script host that the workers build their sequences with: each call is
// answered by the program's host on the GUI thread.
class CAppBulkHost::CWorkerScriptHost final : public IScriptHost {
public:
    CWorkerScriptHost(IScriptHost& gui, CGuiHandOver& handOver) : m_Gui(gui), m_HandOver(handOver) {}

    // A built sequence is never run with this host: the program runs it
    // with the script thread's own.
    void PostRequest(tScriptRequest, CQuenMarkDocData*, int, const std::string&) override {}
    int SendRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg, const std::string& strText) override
    {
        // Capturing by value copies the string behind the reference as well, so the job does not
        // depend on the worker's argument. The same holds for the other methods that take text.
        return Gui<int>([=, this] { return m_Gui.SendRequest(eRequest, pDoc, nArg, strText); }, GuiResultCancelled);
    }
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override
    {
        return Gui<int>([=, this] { return m_Gui.MessageBox(strText, strCaption, nFlags); }, BoxDefaultAnswer(nFlags));
    }
    std::vector<CQuenMarkDocData*> CollectDocuments(const CQuenMarkDocData* pExclude, int nGroup) override
    {
        using tDocs = std::vector<CQuenMarkDocData*>;
        return Gui<tDocs>([=, this] { return m_Gui.CollectDocuments(pExclude, nGroup); }, tDocs{});
    }
    int GetGroupId(const CQuenMarkDocData& doc) override
    {
        // The address is captured on purpose: a by-value capture of the reference would copy the
        // document itself. The document must therefore outlive the job.
        return Gui<int>([pDoc = &doc, this] { return m_Gui.GetGroupId(*pDoc); }, -1);
    }
    int FindGroup(const std::string& strName) override
    {
        return Gui<int>([=, this] { return m_Gui.FindGroup(strName); }, -1);
    }
    int FindOrAddGroup(const std::string& strName) override
    {
        return Gui<int>([=, this] { return m_Gui.FindOrAddGroup(strName); }, -1);
    }
    std::string GetGroupName(int nGroup) override
    {
        return Gui<std::string>([=, this] { return m_Gui.GetGroupName(nGroup); }, std::string());
    }
    void SetImageGroup(CQuenMarkDocData& doc, int nGroup) override
    {
        Void([pDoc = &doc, nGroup, this] { m_Gui.SetImageGroup(*pDoc, nGroup); });
    }
    int DarkFramesGroup() override
    {
        return Gui<int>([this] { return m_Gui.DarkFramesGroup(); }, -1);
    }
    int FlatFieldsGroup() override
    {
        return Gui<int>([this] { return m_Gui.FlatFieldsGroup(); }, -1);
    }
    std::string DocFileExt(const CQuenMarkDocData& doc) override
    {
        return Gui<std::string>([pDoc = &doc, this] { return m_Gui.DocFileExt(*pDoc); }, std::string("fit"));
    }
    bool EnsureImageData(CQuenMarkDocData& doc) override
    {
        return Gui<bool>([pDoc = &doc, this] { return m_Gui.EnsureImageData(*pDoc); }, false);
    }
    bool IsDisplayAdjusted(const CQuenMarkDocData& doc) override
    {
        return Gui<bool>([pDoc = &doc, this] { return m_Gui.IsDisplayAdjusted(*pDoc); }, false);
    }
    // A copy taken on the GUI thread; one worker runs at a time.
    const tCoreSettings& Settings() override
    {
        // The copy is kept in a member because the method returns a reference. The next call
        // overwrites what that reference shows. If the job cannot run, the previous copy is
        // returned, or default settings when there was none.
        m_Settings = Gui<tCoreSettings>([this] { return m_Gui.Settings(); }, m_Settings);
        return m_Settings;
    }
    void ChangeSettings(const tCoreSettings& settings) override
    {
        Void([settings, this] { m_Gui.ChangeSettings(settings); });
    }
    void RestoreDefaultSettings(unsigned nCategories) override
    {
        Void([=, this] { m_Gui.RestoreDefaultSettings(nCategories); });
    }
    void SetBulkNoInterrupt(bool bOn) override
    {
        Void([=, this] { m_Gui.SetBulkNoInterrupt(bOn); });
    }
    void SetBoxPolicy(unsigned nPolicy) override
    {
        Void([=, this] { m_Gui.SetBoxPolicy(nPolicy); });
    }
    // The identifier counter lives on the GUI thread: the generated
    // identifiers of a worker and those of the program's own sequences
    // never repeat.
    int NextScriptIdNumber() override
    {
        return Gui<int>([this] { return m_Gui.NextScriptIdNumber(); }, -1);
    }
    bool RunOnGuiThread(const std::function<void()>& job) override
    {
        // True means that the job has run to its end; false means that it was not seen to finish.
        return Gui<bool>(
            [job] {
                job();
                return true;
            },
            false);
    }

private:
    template <class T>
    T Gui(const std::function<T()>& fn, T fallback)
    {
        return OnGui<T>(m_HandOver, fn, std::move(fallback));
    }
    // OnGui needs a value to store, so the job returns a dummy 0. The call still waits like the
    // others, but the caller cannot tell a finished job from one that never ran.
    void Void(const std::function<void()>& fn)
    {
        Gui<int>(
            [fn] {
                fn();
                return 0;
            },
            0);
    }

    IScriptHost& m_Gui;
    CGuiHandOver& m_HandOver;
    tCoreSettings m_Settings;
};

// The host, the hand-over and the images array are held by reference and must outlive this object.
CAppBulkHost::CAppBulkHost(IScriptHost& gui, CGuiHandOver& handOver, CImagesAry& images, tAppBulkServices services)
    : m_HandOver(handOver),
      m_Images(images),
      m_Services(std::move(services)),
      m_Gui(gui),
      m_pScriptHost(std::make_unique<CWorkerScriptHost>(gui, handOver))
{}

// Defined here because the unique_ptr can delete the worker script host only where that class is
// complete; the header merely declares it.
CAppBulkHost::~CAppBulkHost() = default;

IScriptHost& CAppBulkHost::ScriptHost()
{
    return *m_pScriptHost;
}

CScriptProcessor* CAppBulkHost::RunningProcessor()
{
    // The services are set in the constructor and not changed later, so this test needs no trip to
    // the GUI thread.
    if (!m_Services.runningProcessor)
        return nullptr;
    return OnGui<CScriptProcessor*>(
        m_HandOver, [this] { return m_Services.runningProcessor(); }, nullptr);
}

tImageRect CAppBulkHost::GroupRectOf(const CQuenMarkDocData& doc)
{
    const CImageData* pImage = doc.m_pImageData.get();
    if (pImage == nullptr)
        return {};
    // The work is done on a copy of the description, with its mask pointer and box flag cleared,
    // so that fitting it to the cropping mask leaves the image's own description as it was.
    CImageDesc desc = pImage->m_Desc;
    desc.m_pMask = nullptr;
    desc.m_bMaskBoxSet = false;
    if (pImage->m_pMx && pImage->m_pMx->m_CropMask.m_nRows > 0) {
        desc.FitToMask(pImage->m_pMx->m_CropMask, false);
        const tImageRect& box = desc.m_rcMaskBox;
        // With the origin at row 100, column 50 and a mask box of rows 10 to 200 and columns 5 to
        // 300, the result is rows 110 to 300 and columns 55 to 350.
        return {desc.m_nOriginRow + box.nFirstRow, desc.m_nOriginCol + box.nFirstCol, desc.m_nOriginRow + box.nEndRow,
                desc.m_nOriginCol + box.nEndCol};
    }
    // Without a mask, or with one of no rows, the whole image counts: origin (100, 50), height 400
    // and width 600 give rows 100 to 500 and columns 50 to 650, the ends being exclusive.
    return {desc.m_nOriginRow, desc.m_nOriginCol, desc.m_nOriginRow + desc.m_nHeight,
            desc.m_nOriginCol + desc.m_nWidth};
}

tImageRect CAppBulkHost::GroupRect(CQuenMarkDocData& doc)
{
    return OnGui<tImageRect>(
        m_HandOver, [pDoc = &doc] { return GroupRectOf(*pDoc); }, tImageRect{});
}

CQuenMarkDocData* CAppBulkHost::FindCalibration(CQuenMarkDocData& source, CQuenMarkDocData& ref, bool bLinear)
{
    if (!m_Services.findCalibration)
        return nullptr;
    return OnGui<CQuenMarkDocData*>(
        m_HandOver,
        [pSource = &source, pRef = &ref, bLinear, this] {
            return m_Services.findCalibration(*pSource, *pRef, bLinear);
        },
        nullptr);
}

int CAppBulkHost::GetGroupOfPath(const std::string& strPath)
{
    return m_Images.GetGroupOfPath(strPath);
}

std::vector<CQuenMarkDocData*> CAppBulkHost::CompatibleDocuments(CQuenMarkDocData& frame)
{
    using tDocs = std::vector<CQuenMarkDocData*>;
    // Collecting and testing happen in one job, so the documents cannot be changed by the GUI
    // thread between the two steps.
    return OnGui<tDocs>(
        m_HandOver,
        [pFrameData = &frame, this] {
            tDocs docs;
            const auto* pFrame = dynamic_cast<const CQuenMarkDocModel*>(pFrameData);
            // The GUI host is asked directly, since this code already runs on its thread. No
            // document is named for exclusion, so the frame itself may be in the answer.
            for (CQuenMarkDocData* pDoc : m_Gui.CollectDocuments(nullptr, -1)) {
                const auto* pModel = dynamic_cast<const CQuenMarkDocModel*>(pDoc);
                // Documents that are not a CQuenMarkDocModel are passed over; if the frame is not
                // one, the list comes out empty.
                if (pFrame != nullptr && pModel != nullptr && pFrame->AreImagesCompatible(*pModel))
                    docs.push_back(pDoc);
            }
            return docs;
        },
        tDocs{});
}
