// Releasing and reloading a document's pixels, its close guards, emptying
// it, and the Import and Clear Metrics commands.

#include "documents/DocModel.h"

#include "documents/DocMetrics.h"
#include "documents/RawParms.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/FileTypes.h"
#include "imagedata/Paths.h"
#include "platform/MessageBoxes.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Text for an image that must stay open. The caption below is shared with the question in
// CanCloseFrame.
constexpr char kRequiredText[] = "This image is required by the currently executing script or multi-image operation";
constexpr char kCloseCaption[] = "Close image";

// OK, exclamation, shown also while the script thread runs.
constexpr unsigned kRequiredFlags = MbOk | MbIconExclamation | MbShowAlways;

}  // namespace

// Answers whether the pixels could be read again from the document's own file. The tests on the
// object come first and the disk is touched after them. Nothing of the document changes, so it may
// be called at any point before a release.
bool CQuenMarkDocModel::CanReleaseImageData() const
{
    if (!m_pImageData || IsBayerImage(*m_pImageData) || m_PathName.empty())
        return false;
    // The pixels come back from the file: it must be there, readable, of a
    // kind this program reads.
    std::error_code ec;
    // The overload with an error code reports a bad path or denied access as false here instead of
    // throwing.
    if (!fs::is_regular_file(m_PathName, ec))
        return false;
    std::ifstream in(m_PathName, std::ios::binary);
    if (!in)
        return false;
    const std::string strExt = RawParmsFileExt(m_PathName);
    return IsImageFile(strExt, true, true, m_Services.pApp->Settings().strCameraRawSuffixes);
}

// Frees the pixels but keeps the m_pImageData object, which ReloadImageData needs later. The order
// matters: changed pixels are saved first, then the file is tested, and the pixels go after both
// have succeeded.
void CQuenMarkDocModel::ReleaseImageData()
{
    // A Bayer image leaves here silently. Further down, CanReleaseImageData would refuse it too,
    // but with a message about a missing file.
    if (!HasImageData() || IsBayerImage(*m_pImageData))
        return;
    if (m_bImageModified) {
        if (Message("Cannot clear image data unless it is saved.  Save now?", "QuenMark", MbYesNo | MbIconQuestion) !=
            MbIdYes)
            return;
        SaveImage(true);
        // The flag tells how the save ended: if it is still set, the changed pixels are not in the
        // file and must stay in memory.
        if (m_bImageModified)
            return;
    }
    // A never-saved result, or an image whose file went away, would lose its
    // pixels for good.
    if (!CanReleaseImageData()) {
        Message("Image: " + m_strName +
                    "\n\nThe image data cannot be released: no readable image file holds them. "
                    "Save the image first.",
                "QuenMark", MbOk | MbIconExclamation | MbUsePolicy);
        return;
    }
    CImageData& image = *m_pImageData;
    // Reverse display is switched off while the pixels are still in memory.
    if (image.m_bReverse) {
        image.m_bReverse = false;
        image.SetDisplayLevels(false);
    }
    // The pass is stopped before the pixels are freed, so that it does not go on working on this
    // image.
    if (image.m_pMx && image.m_pMx->HasCacheBytes())
        m_Services.pApp->StopDisplayCachePass(true);
    image.ReleaseImageData();
    if (m_pViews)
        m_pViews->UpdateAllViews();
    UpdatePartnerViews();
}

// Gets the pixels back by opening the document's file again. It returns false when there is no
// path, no image object or the open fails, and the views are then not updated.
bool CQuenMarkDocModel::ReloadImageData()
{
    if (m_PathName.empty() || !m_pImageData)
        return false;
    // Set before the open, so that the flag is already up while the file is read.
    m_bReloading = true;
    if (!OnOpenDocument(m_PathName))
        return false;
    m_pImageData->m_pStarsMx.reset();
    m_pImageData->m_nStarsSamples = 0;
    if (m_pViews)
        m_pViews->UpdateAllViews();
    UpdatePartnerViews();
    return true;
}

// Pixels in memory give true at once, because the reload runs just when they are missing. Callers
// must check for false before they use the pixels.
bool CQuenMarkDocModel::EnsureImageData()
{
    return HasImageData() || ReloadImageData();
}

// True means that closing is refused and the user has been told, the opposite sense of
// CanCloseFrame. While the main frame closes, a required image is let go without a message.
bool CQuenMarkDocModel::RefuseCloseWhileRequired()
{
    if (!m_bRequired || m_Services.pDocApp->IsMainFrameClosing())
        return false;
    Message(kRequiredText, kCloseCaption, kRequiredFlags);
    return true;
}

// Without a script, a running operation must end before the user is asked about changes. With a
// script running nothing can be saved, so a modified image is either closed with its changes lost
// or left open.
bool CQuenMarkDocModel::CanCloseFrame()
{
    IDocApp& docApp = *m_Services.pDocApp;
    if (RefuseCloseWhileRequired())
        return false;
    if (m_bImageLoaded && m_pImageData && m_pImageData->m_pMx && m_pImageData->m_pMx->HasCacheBytes())
        m_Services.pApp->StopDisplayCachePass(true);
    if (!m_Services.pApp->IsScriptRunning()) {
        // TerminateOperation is called just for a document that takes part in an operation. If it
        // returns false the frame stays open and the save question is not asked.
        if (m_bInOperation && !docApp.TerminateOperation())
            return false;
        return SaveModified();
    }
    if (!m_bModified)
        return true;
    return Message("This image is not required by the currently executing script or multi-image operation, but has "
                   "been modified. If you wish to save the changes, you must wait until the script or operation has "
                   "completed.\n\nPress Ok to close the image without saving the changes, or Cancel to leave the "
                   "image open.",
                   kCloseCaption, kRequiredFlags | MbOkCancel) == MbIdOk;
}

// Repeats the guards of CanCloseFrame, since DoFileClose comes here without calling it. After them
// the pending metrics are written and then the contents deleted.
bool CQuenMarkDocModel::OnCloseDocument()
{
    IDocApp& docApp = *m_Services.pDocApp;
    if (RefuseCloseWhileRequired())
        return false;
    if (m_bImageLoaded && m_pImageData && m_pImageData->m_pMx && m_pImageData->m_pMx->HasCacheBytes())
        m_Services.pApp->StopDisplayCachePass(true);
    if (m_bInOperation && !docApp.TerminateOperation())
        return false;
    const CDocLst docs = docApp.OpenDocuments();
    // The test holds when this is the one open document, and also for an empty list.
    if (std::all_of(docs.begin(), docs.end(), [this](const CQuenMarkDocModel* p) { return p == this; }))
        docApp.ResetMouseTools();
    // Pending metrics are written, nothing new marked.
    if (m_pImageData)
        ::SetImageModified(*this, *m_pImageData, false, ModifiedMetrics, true, *m_Services.pApp,
                           m_Services.pApp->IsOperationIdle());
    // Must follow the metrics write, which reads the image object and the stars that are dropped
    // here.
    DeleteContents();
    return true;
}

// Works in two halves: first the other documents, the images array and the history let go of this
// document, then its own data returns to the starting values. The image index must stay valid
// through the first half.
void CQuenMarkDocModel::DeleteContents()
{
    // Other documents forget this one: registration references, reference
    // lists and the partners of their views.
    const IImagesArray* pImages = m_Services.pImages;
    // An unregistered document gets group -1, which switches off the group comparison below.
    const int nGroup = m_nImageIndex >= 0 ? pImages->GroupOf(m_nImageIndex) : -1;
    for (CQuenMarkDocModel* pDoc : m_Services.pDocApp->OpenDocuments()) {
        if (!pDoc || pDoc == this)
            continue;
        if (pDoc->m_pRefDoc == this) {
            pDoc->m_pRefDoc = nullptr;
        } else if (pDoc->m_pRefDoc && nGroup >= 0) {
            // Another document can lose its registration although its reference stays open. If
            // this image is in group 3 and the other's reference is in group 3 too, that
            // registration is cleared, while m_pRefDoc is kept.
            const int nRefIndex = pDoc->m_pRefDoc->m_nImageIndex;
            if (nRefIndex >= 0 && pImages->GroupOf(nRefIndex) == nGroup)
                pDoc->ClearRegistration();
        }
        auto& refs = pDoc->m_RegRefDocs;
        if (std::find(refs.begin(), refs.end(), this) != refs.end()) {
            // The map was built against this image, which goes.
            pDoc->ClearRegistration();
        }
        // Collects the three partner pointers, so that the views are updated once even if more
        // than one pointed here.
        bool bUpdate = false;
        for (CQuenMarkDocData** pp : {&pDoc->m_pBlueDoc, &pDoc->m_pGreenDoc, &pDoc->m_pDiffRefDoc}) {
            if (*pp == this) {
                *pp = nullptr;
                bUpdate = true;
            }
        }
        if (bUpdate && pDoc->m_pViews)
            pDoc->m_pViews->UpdateAllViews();
    }
    // Called while m_nImageIndex still holds the entry; it becomes -1 further down.
    if (m_nImageIndex >= 0)
        m_Services.pImages->DocClosed(*this);
    // Also a document without a record of its own may be a source in
    // another's record.
    if (m_Services.pHistory != nullptr)
        m_Services.pHistory->RemoveDoc(*this);

    if (m_pImageData && m_pImageData->m_pMx && m_pImageData->m_pMx->HasCacheBytes())
        m_Services.pApp->StopDisplayCachePass(true);
    m_pStore.reset();
    m_pImageData.reset();
    m_pFITSDesc.reset();
    ClearStars();
    ClearRegistration();

    const tCoreSettings& settings = m_Services.pApp->Settings();
    m_nJPEGQuality = settings.nJPEGQuality;
    m_FITSParms = FITSParmsFromSettings(settings);
    // These values replace what the settings gave, so that no open mode, pattern or multipliers
    // carry over to the next image.
    m_FITSParms.m_nGreyOpenMode = 0;
    m_FITSParms.m_nBayerPattern = -1;
    m_FITSParms.m_dMult = {0.0, 0.0, 0.0};
    m_nImageIndex = -1;
    m_pRefDoc = m_pBlueDoc = m_pGreenDoc = m_pDiffRefDoc = nullptr;
    m_nOpnRec = 0;
    m_bInOperation = m_bCloseAfterOpn = m_bHasRegMap = false;
    m_bDarkSubtracted = m_bFlatFielded = m_bCalibrated = m_bWholeImageOnly = false;
    // With the three parameter marks cleared, the Ensure methods copy the program's defaults
    // again.
    m_bImageLoaded = m_bStarParmsSet = m_bMatchParmsSet = m_bRegParmsSet = m_bRequired = false;
    m_ptRegOffset[0] = m_ptRegOffset[1] = 0;
    m_strName.clear();
}

// Imports just into an image with pixels and no metrics, so imported metrics are not mixed with
// existing ones. Otherwise the views are merely updated.
void CQuenMarkDocModel::ImportMetrics()
{
    if (HasMetrics() || !HasImageData()) {
        if (m_pViews)
            m_pViews->UpdateAllViews();
        return;
    }
    if (const std::optional<fs::path> file = m_Services.pDocApp->PromptImportMetrics(*this)) {
        CImageData& image = *m_pImageData;
        ReadMetrics(*this, image, *file, true, *m_Services.pApp, m_Services.pApp->IsOperationIdle());
        ApplyRawParameters(m_RawParms, false, m_FITSParms, image.m_Desc, image.m_pMx.get());
        // The qualified name selects the data class's version, which sets the marks. With
        // bWriteNow false, the metrics file is left for a later save or close.
        CQuenMarkDocData::SetImageModified(true, ModifiedMetrics, false);
    }
    if (m_pViews)
        m_pViews->UpdateAllViews();
}

void CQuenMarkDocModel::ClearMetrics()
{
    if (!HasMetrics() || !m_Services.pDocApp->ConfirmClearMetrics(*this))
        return;
    CImageData& image = *m_pImageData;
    CImageDesc& desc = image.m_Desc;
    ClearStars();
    ClearRegistration();
    IImagesArray& images = *m_Services.pImages;
    // Must run before the origin is zeroed. An image at origin row 120, column 0 passes this test
    // now, but would fail it afterwards and stay in the shared group.
    if ((desc.m_nOriginRow != 0 || desc.m_nOriginCol != 0) && m_nImageIndex >= 0) {
        const int nGroup = images.GroupOf(m_nImageIndex);
        if (nGroup >= 0 && images.GroupHasImages(nGroup, 2))
            images.SetImageGroup(m_nImageIndex, images.FindOrAddGroup(GetTitleFromPath(m_strName, false)));
    }
    // Noted before InitWhole replaces the mask, after which the old shape is no longer known.
    const bool bNarrower = image.m_pMx && !image.m_pMx->m_CropMask.IsRectangular(true, false);
    desc.m_nOriginRow = desc.m_nOriginCol = 0;
    if (image.m_pMx)
        image.m_pMx->m_CropMask.InitWhole(desc.m_nHeight, desc.m_nWidth);
    desc.m_bMaskBoxSet = false;
    image.m_StarsMask.InitEmpty(desc.m_nHeight, desc.m_nWidth);
    image.m_bHasStarsMask = false;
    // Statistics, histogram and display cache are dropped when the mask was narrower. The pass is
    // stopped before its cache is cleared.
    if (bNarrower) {
        m_Services.pApp->StopDisplayCachePass(false);
        image.m_pMx->ClearDisplayCache();
        image.m_bStatsDone = false;
        image.m_bRawHistDone = false;
    }
    if (m_pViews)
        m_pViews->InvalidateFirstView(true);
    UpdatePartnerViews();
    // This mark alone makes a close write the cleared state to the file, even when m_bModified is
    // reset below.
    m_bMetricsModified = true;
    if (!m_bImageModified)
        m_bModified = false;
}

void CQuenMarkDocModel::OnFileReleaseImageData()
{
    if (HasImageData())
        ReleaseImageData();
    else
        ReloadImageData();
}

void CQuenMarkDocModel::OnFileImportMetrics()
{
    if (HasMetrics())
        ClearMetrics();
    else
        ImportMetrics();
}

// The save question comes first, so OnCloseDocument may still refuse after the changes were saved.
bool CQuenMarkDocModel::DoFileClose()
{
    return SaveModified() && OnCloseDocument();
}
