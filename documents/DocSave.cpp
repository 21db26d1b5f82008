// Saving a document: Save, Save As, the Save All step, the script's SaveAs,
// the close-time question, and the FITS header edit.

#include "documents/DocModel.h"

#include "documents/DocMetrics.h"
#include "documents/RawParms.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/FileTypes.h"
#include "imagefiles/FITSImage.h"

#include <cmath>
#include <exception>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every save path ends in DoSave, which settles the target path, has CheckWritableTarget refuse
// dangerous ones, lets WriteImageData write pixels and metrics, and moves the document to its new
// file only once that has succeeded. The callers differ in the tSaveRequest they fill and in what
// they do with the FITS raw cards around the save. Script operands form a queue shared between
// them: SaveAsForScript removes the part selector first, so WriteImageData finds the format
// options at the front. Two flags, m_bImageModified and m_bMetricsModified, hold the real state,
// and m_bModified is recomputed from them after a save.
constexpr char kSaveCaption[] = "Save image";

// The path as compared with another: absolute, with "." and ".." resolved,
// and symbolic links followed as far as the path exists.
fs::path ComparablePath(const fs::path& path)
{
    // The error_code overloads keep a file system error from throwing; a path that cannot be
    // resolved is still made absolute and normalised by its text, without following links.
    std::error_code ec;
    fs::path result = fs::weakly_canonical(path, ec);
    if (ec)
        result = fs::absolute(path, ec).lexically_normal();
    return result;
}

// Tells whether two paths lead to one file. The file system's own test comes first because it also
// sees hard links, which differ as text. It cannot succeed when a file does not exist yet, the
// usual case for a new target, so the resolved paths are compared next.
bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return ComparablePath(a) == ComparablePath(b);
}

// An existing file that this process may write.
bool IsWritableFile(const fs::path& path)
{
    std::error_code ec;
    // Folders and devices fail the regular-file test. The answer holds for the moment of the call,
    // so the write itself may still fail and has its own error path.
    return !path.empty() && fs::is_regular_file(path, ec) && ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

// Returns the reason for refusing the target, or an empty string when the save may go on. Nothing
// is written or changed here, so DoSave can call it before touching any state.
std::string CQuenMarkDocModel::CheckWritableTarget(const fs::path& path, const tSaveRequest& request) const
{
    const std::string strExt = RawParmsFileExt(path);
    if (IsRAWExt(strExt, m_Services.pApp->Settings().strCameraRawSuffixes))
        return "File name: " + path.string() + "\n\nCamera-raw files are never written";
    for (const CQuenMarkDocModel* pDoc : m_Services.pDocApp->OpenDocuments()) {
        // This document is skipped because saving over its own file is the normal Save; results
        // without a path have no file to protect.
        if (!pDoc || pDoc == this || pDoc->m_PathName.empty())
            continue;
        if (SameFile(pDoc->m_PathName, path))
            return "File name: " + path.string() + "\n\nThis file is the file of another open image";
    }
    // Writing a part here would replace the full image on disk with pixels from one side of the
    // stars mask.
    if (request.nDataToSave != 0 && !m_PathName.empty() && SameFile(m_PathName, path))
        return "File name: " + path.string() + "\n\nA part of the image cannot be saved over the image's own file";
    return {};
}

// Writes the pixels when the request forces it, when they changed, or when a part is asked for;
// otherwise just the metrics step runs. A false return has normally been explained to the user,
// except when the document has no image at all.
bool CQuenMarkDocModel::WriteImageData(const fs::path& path, const tSaveRequest& request)
{
    IAppServices& app = *m_Services.pApp;
    if (!m_pImageData)
        return false;
    CImageData& image = *m_pImageData;
    // Taken once at the start, so the status text and the later EndProgress are either both issued
    // or both left to the running operation.
    const bool bIdle = app.IsOperationIdle();

    if (request.bWriteAlways || m_bImageModified || request.nDataToSave != 0) {
        const std::optional<tImageFileType> type = WriterTypeForPath(path);
        if (!type) {
            Message("Unsupported image format", "QuenMark", MbOk | MbIconExclamation | MbUsePolicy);
            return false;
        }
        // A released image has only its stars pixels: writing it would
        // store zeros for the rest.
        if (!image.m_bDataPresent) {
            Message("File: " + path.string() + "\n\nUnable to save the image: its image data is released.",
                    kSaveCaption, MbOk | MbIconExclamation | MbUsePolicy);
            return false;
        }
        if (bIdle)
            app.SetStatusText("Writing image data...");
        tScriptOperands* pOps = app.IsScriptRunning() ? m_Services.pDocApp->ScriptOperands() : nullptr;
        const tCoreSettings& settings = app.Settings();
        if (*type == ImageFileJPEG && app.IsScriptRunning()) {
            m_nJPEGQuality = settings.nJPEGQuality;
            // Quality is the last operand: {85} gives 85, and Save All with {1, 2, 90} gives 90.
            // Other counts, or a value outside 1 to 100 such as 150, keep the quality from the
            // settings.
            if (pOps && (pOps->ints.size() == 1 || (request.bSaveAll && pOps->ints.size() == 3))) {
                const int v = pOps->ints.back();
                if (v >= 1 && v <= 100)
                    m_nJPEGQuality = v;
            }
        }
        if (*type == ImageFileFITS) {
            if (app.IsScriptRunning()) {
                // Save All starts from the settings, so values left from the document's own file
                // do not carry over; valid operands then override them below.
                if (request.bSaveAll) {
                    m_FITSParms.m_nAxisOrigin = settings.nFITSAxisOrigin;
                    m_FITSParms.m_nColourLayout = settings.nFITSColourScheme;
                }
                // Scripts count from 1 and the fields from 0, so {2, 1} sets origin 1 and layout
                // 0. An operand other than 1 or 2 leaves its field as it was.
                if (pOps && !pOps->ints.empty() && (pOps->ints[0] == 1 || pOps->ints[0] == 2))
                    m_FITSParms.m_nAxisOrigin = pOps->ints[0] - 1;
                if (pOps && pOps->ints.size() > 1 && (pOps->ints[1] == 1 || pOps->ints[1] == 2))
                    m_FITSParms.m_nColourLayout = pOps->ints[1] - 1;
            }
            // An image that did not come from a FITS file may have no header yet, so one is built
            // from its description before the layout and parameters in force are put on it.
            if (!m_pFITSDesc) {
                CFITSParms parms = m_FITSParms;
                parms.InitFromImage(image.m_Desc);
                m_pFITSDesc = std::make_unique<CFITSDesc>(parms, image.m_Desc);
            }
            m_pFITSDesc->SetColourLayout(m_FITSParms.m_nColourLayout);
            m_pFITSDesc->Parms() = m_FITSParms;
        }
        std::unique_ptr<CFileImage> pHandler = MakeHandler(*type, false, path, request.nDataToSave);
        // A missing handler and a zero from Write count alike as failure; the progress display is
        // ended for both before any message appears.
        const bool bWritten = pHandler && pHandler->Write() != 0;
        if (bIdle)
            app.EndProgress();
        if (!bWritten) {
            // m_bImageModified has not been cleared at this point, so changed pixels still count
            // as unsaved after a failure.
            m_bModified = m_bImageModified || m_bMetricsModified;
            // The writer's reason (disk full, permission denied, name too
            // long...) is told: a failed save must never pass unseen.
            const std::string strReason = pHandler ? pHandler->FailureText() : std::string();
            Message("File: " + path.string() + "\n\nUnable to save the image" +
                        (strReason.empty() ? std::string(".") : ": " + strReason),
                    kSaveCaption, MbOk | MbIconExclamation | MbUsePolicy);
            return false;
        }
    }
    // A part is an export: the document as a whole remains unsaved, so its flags stay and no
    // metrics are written beside the part.
    if (request.nDataToSave != 0)
        return true;
    // The pixels are now on disk or had no changes, so this flag falls whatever happens to the
    // metrics. The value returned is the outcome of the metrics step.
    m_bImageModified = false;
    const bool bResult = WriteMetricsAfterSave(*this, image, path, app, bIdle, request.bWriteAlways);
    m_bModified = m_bImageModified || m_bMetricsModified;
    return bResult;
}

// An empty name means that the user is asked for one. The request is passed by value, so the part
// chosen in the dialog affects this save alone and not the caller's copy.
bool CQuenMarkDocModel::DoSave(const fs::path& name, tSaveRequest request)
{
    IDocApp& docApp = *m_Services.pDocApp;
    // Kept here because WriteImageData overwrites m_bModified, and a save that does not replace
    // the document's file has to put the old value back.
    const bool bOldModified = m_bModified;
    const bool bBayer = m_pImageData && IsBayerImage(*m_pImageData);
    fs::path target;
    if (!name.empty()) {
        target = SaveNameFor(name, bBayer);
    } else {
        if (m_Services.pApp->IsScriptRunning()) {
            // Nobody is there to choose another name.
            Message("File: " + m_PathName.string() +
                        "\n\nUnable to save the image: its file cannot be written, and a script cannot ask for "
                        "another name.",
                    kSaveCaption, MbOk | MbIconExclamation | MbUsePolicy);
            return false;
        }
        fs::path proposal = m_PathName;
        // A result without a file is proposed under its title, cut at the first character that is
        // awkward in a file name: "M31;2" becomes "M31". A title without such a character is used
        // whole.
        if (proposal.empty() && request.bReplace) {
            const std::size_t nCut = m_strName.find_first_of("#%;/\\");
            proposal = m_strName.substr(0, nCut);
        }
        const std::optional<fs::path> chosen = docApp.PromptSaveFileName(*this, proposal, request);
        if (!chosen)
            return false;
        const std::optional<tImageFileType> type = WriterTypeForPath(*chosen);
        // An unknown suffix also differs from FITS, so a Bayer image gets this message rather than
        // the one about unsupported types.
        if (bBayer && type != ImageFileFITS) {
            Message("Raw images can only be saved in FITS format", "Saving raw images",
                    MbOk | MbIconExclamation | MbUsePolicy);
            return false;
        }
        if (!type) {
            Message("File name: " + chosen->string() + "\n\nUnsupported file type", kSaveCaption,
                    MbOk | MbIconExclamation | MbUsePolicy);
            return false;
        }
        target = *chosen;
    }

    // Checked after the dialog, since the dialog may have set nDataToSave, on which one of the
    // refusals depends.
    if (const std::string strWhy = CheckWritableTarget(target, request); !strWhy.empty()) {
        Message(strWhy, kSaveCaption, MbOk | MbIconExclamation | MbUsePolicy);
        return false;
    }

    bool bSaved = false;
    // An exception from a writer ends here as a message and a false return, so callers handle it
    // like any other failed save.
    try {
        bSaved = WriteImageData(target, request);
    } catch (const std::exception& e) {
        Message("Failed to save document.\n\n" + target.string() + "\n" + e.what(), "QuenMark",
                MbOk | MbIconExclamation | MbUsePolicy);
        return false;
    }
    if (!bSaved)
        return false;
    m_bModified = false;
    if (request.bReplace && request.nDataToSave == 0) {
        // Path, title and type change only after the write has succeeded; a failed or cancelled
        // save leaves the document attached to its former file.
        m_PathName = target;
        m_strName = target.string();
        if (const std::optional<tImageFileType> type = WriterTypeForPath(target)) {
            m_nFileType = *type;
            m_bHasFileType = true;
            if (*type == ImageFileFITS)
                m_bCameraRaw = false;  // its file is a FITS file now
        }
    } else {
        m_bModified = bOldModified;
    }
    // Both calls come after the path is updated, so that the history and the images array see the
    // document under its new file.
    m_Services.pHistory->UpdateDoc(*this);
    m_Services.pImages->UngroupOtherCopies(*this);
    return true;
}

// Callers run this after a failed or cancelled save too, so it derives m_bModified from the two
// underlying flags instead of assuming success.
void CQuenMarkDocModel::RefreshAfterSave()
{
    if (m_nImageIndex >= 0)
        m_Services.pImages->ImageUpdated(m_nImageIndex);
    m_bModified = m_bImageModified || m_bMetricsModified;
    if (m_pViews)
        m_pViews->UpdateAllViews();
}

bool CQuenMarkDocModel::WriteMetricsNow(const fs::path& path)
{
    // With no image or no file there is nothing to write, and that counts as success; otherwise
    // SaveModified would refuse to close a result that has no path.
    if (!m_pImageData || path.empty())
        return true;
    return WriteMetrics(*this, *m_pImageData, path, *m_Services.pApp, m_Services.pApp->IsOperationIdle());
}

void CQuenMarkDocModel::SaveImage(bool bWholeImageOnly)
{
    tSaveRequest request;
    request.bWholeImageOnly = bWholeImageOnly;
    // Changed pixels take the full save, which includes the metrics step; when the metrics alone
    // changed, the image file is left untouched.
    if (m_bImageModified) {
        // The save goes to the document's file; a result never saved, or a
        // file that is gone or read-only, goes through the Save As dialog.
        if (!IsWritableFile(m_PathName))
            DoSave({}, request);
        else
            DoSave(m_PathName, request);
    } else if (m_bMetricsModified) {
        WriteMetricsNow(m_PathName);
    }
    RefreshAfterSave();
}

void CQuenMarkDocModel::OnFileSaveAs()
{
    tSaveRequest request;
    request.bWriteAlways = true;
    // Evaluated before the save because DoSave may change m_nFileType to the type just written.
    const bool bRawFITS = m_nFileType == ImageFileFITS && m_pImageData && IsBayerImage(*m_pImageData);
    // The header's raw cards must be brought up to date before the write, or the new file would
    // carry the old pattern and multipliers.
    if (bRawFITS && m_pFITSDesc)
        m_pFITSDesc->UpdateRawCards(m_pImageData->m_Desc);
    if (DoSave({}, request) && bRawFITS) {
        // The saved file now carries the pattern and multipliers in force.
        const CImageDesc& desc = m_pImageData->m_Desc;
        m_RawParms[RawParmsImage].dBayerPattern = desc.m_nBayerPattern;
        for (int i = 0; i < 3; ++i)
            m_RawParms[RawParmsImage].dMult[i] = desc.m_dMult[i];
    }
    RefreshAfterSave();
}

// The path is the full target name handed to DoSave, not a folder. As bReplace keeps its default,
// the document belongs to the new file afterwards.
bool CQuenMarkDocModel::SaveToDirectory(const fs::path& path)
{
    tSaveRequest request;
    request.bSaveAll = true;
    request.bWriteAlways = true;
    const bool bSaved = DoSave(path, request);
    RefreshAfterSave();
    return bSaved;
}

bool CQuenMarkDocModel::SaveAsForScript(const fs::path& path)
{
    tSaveRequest request;
    request.bWriteAlways = true;
    const bool bBayer = m_pImageData && IsBayerImage(*m_pImageData);
    if (m_nFileType == ImageFileFITS && bBayer && m_pFITSDesc)
        m_pFITSDesc->UpdateRawCards(m_pImageData->m_Desc);
    tScriptOperands* pOps = m_Services.pDocApp->ScriptOperands();
    if (pOps && !pOps->ints.empty()) {
        const int v = pOps->ints.front();
        // The selector is removed even when a Bayer image ignores it, which keeps the remaining
        // operands in place for the writer: {2, 85} on a JPEG saves the background at quality 85,
        // and {0, 1, 2} on a FITS file saves the whole image with origin 0 and layout 1.
        pOps->ints.pop_front();
        // 1 the stars only, 2 the background only; anything else, and any
        // Bayer image, the whole image.
        if (!bBayer && (v == 1 || v == 2))
            request.nDataToSave = v;
    }
    const bool bSaved = DoSave(path, request);
    RefreshAfterSave();
    return bSaved;
}

// True means that the document may close, whether it was saved or its changes given up; false
// keeps it open after a refusal, a cancel or a failed save.
bool CQuenMarkDocModel::SaveModified()
{
    IDocApp& docApp = *m_Services.pDocApp;
    if (m_bImageLoaded && m_pImageData && m_pImageData->m_pMx && m_pImageData->m_pMx->HasCacheBytes())
        m_Services.pApp->StopDisplayCachePass(true);
    // Comes before the test for changes, so an unmodified document can be held open as well.
    if (RefuseCloseWhileRequired())
        return false;
    if (!m_bModified || docApp.NoToAll())
        return true;
    // The question concerns pixels only; changed metrics alone are written without asking.
    if (m_bImageModified) {
        // While a script runs the question is not asked: the image closes
        // without being saved (its metrics are still written at the close).
        if (m_Services.pApp->IsScriptRunning())
            return true;
        const bool bSeveral = docApp.IsClosingSeveral();
        const int nAnswer = Message("Save changes to " + m_strName + "?", "QuenMark",
                                    (bSeveral ? MbYesNoCancelNoToAll : MbYesNoCancel) | MbIconExclamation);
        if (nAnswer == MbIdCancel)
            return false;
        if (nAnswer != MbIdYes) {
            // "No to all" is recognised by exclusion: Cancel and Yes are dealt with above, and No
            // or OK closes this document without silencing the question for the next ones.
            if (bSeveral && nAnswer != MbIdNo && nAnswer != MbIdOk)
                docApp.SetNoToAll();
            return true;
        }
    }
    tSaveRequest request;
    request.bWholeImageOnly = true;
    bool bOk = true;
    if (m_bImageModified)
        bOk = IsWritableFile(m_PathName) ? DoSave(m_PathName, request) : DoSave({}, request);
    if (!bOk)
        return false;
    // m_PathName is read again here because the save above may have given the document a new file.
    // A failed metrics write stops the close.
    if (m_bMetricsModified && !WriteMetricsNow(m_PathName))
        return false;
    RefreshAfterSave();
    return true;
}

// Takes over an edited header and, for a Bayer image, carries its pattern and multipliers into the
// image description. An edit that changes neither cards nor parameters returns early and does not
// mark the image modified.
void CQuenMarkDocModel::UpdateFitsHeader(CFITSDesc edited)
{
    if (!m_pFITSDesc || !m_pImageData)
        return;
    if (SameFITSCards(*m_pFITSDesc, edited) && m_pFITSDesc->Parms() == edited.Parms())
        return;
    CQuenMarkDocData::SetImageModified(true, ModifiedImage, false);
    *m_pFITSDesc = std::move(edited);
    CImageData& image = *m_pImageData;
    if (!IsBayerImage(image))
        return;
    CImageDesc& desc = image.m_Desc;
    // The stored header is read because edited has been moved from. Cards are applied in order, so
    // of several valid ones for the same value the last wins.
    for (const CFITSCard& card : m_pFITSDesc->Cards()) {
        if (!card.IsValid())
            continue;
        if (card.Id() == KwBayerPat) {
            // Only a pattern this program knows is taken.
            const int nPattern = GetBayerPattern(card.GetStringValue());
            if (nPattern >= 0 && nPattern <= 3)
                desc.m_nBayerPattern = nPattern;
        } else if (card.Id() == KwCamMult && card.Index() >= 1 && card.Index() <= 3) {
            // Card indexes run from 1 and the array from 0: index 2 with 1.5 sets m_dMult[1] to
            // 1.5. Zero, negative, infinite or unreadable values leave the present multiplier in
            // force.
            double d = 0.0;
            if (card.GetReal(d) && std::isfinite(d) && d > 0.0)
                desc.m_dMult[card.Index() - 1] = d;
        }
    }
    // Passed on once, after the whole header has been read, so that pattern and multipliers arrive
    // together.
    if (image.m_pMx)
        image.m_pMx->SetBayerParms(desc, false);
    if (m_pViews)
        m_pViews->InvalidateFirstView(true);
}
