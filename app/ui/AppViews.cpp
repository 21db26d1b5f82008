/*
 * Makes the image views of the open documents and keeps them in step with each other, through free
 * functions that are handed the document list and keep no state between calls. For partner and
 * group queries the list is wrapped in short-lived adapters, the collector picks from them, and
 * its finds are turned back into pointers to the documents' models. The group cursor functions
 * instead go from a document to its first view's canvas and match documents by the group of their
 * image index. Display preferences are read from an image, adjusted, and written back if they
 * differ.
 */
#include "app/ui/AppViews.h"
#include "app/ui/AppOpenDoc.h"

#include "app/CollectDocs.h"
#include "app/PreferencesModel.h"
#include "view/DisplayControl.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "view/ui/ImageView.h"
#include "view/ui/ViewHost.h"

#include <wx/mdi.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>

namespace {

// The open documents for the collector. They come in its order already, so
// they are all given as the first template's.
class CCollectedList final : public IDocumentList {
public:
    explicit CCollectedList(const std::vector<CQuenMarkDoc*>& docs)
    {
        // The wrappers are held by unique_ptr, so the raw pointers handed out below keep their
        // addresses for as long as this list lives.
        for (CQuenMarkDoc* pDoc : docs)
            m_Docs.push_back(std::make_unique<CAppOpenDoc>(*pDoc));
    }
    CAppDocLst TemplateDocuments(tDocTemplate nTemplate) const override
    {
        CAppDocLst list;
        // Any other template gets an empty list, so a document is not offered a second time under
        // another template.
        if (nTemplate == kDocTemplates.front())
            for (const auto& p : m_Docs)
                list.push_back(p.get());
        return list;
    }
    CAppOpenDoc* Find(const CQuenMarkDocData& doc) const
    {
        // Documents are matched by the address of their model, not by name or path. The cast
        // brings the model to doc's own base class so that both pointers have one type. Null means
        // the document is not in the list.
        for (const auto& p : m_Docs)
            if (static_cast<const CQuenMarkDocData*>(&p->Doc().Model()) == &doc)
                return p.get();
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<CAppOpenDoc>> m_Docs;
};

// The images array's groups as the collector reads them; the array answers
// -1 for an index it does not hold.
class CCollectedGroups final : public IImageGroupMap {
public:
    explicit CCollectedGroups(const IImagesArray& images) : m_Images(images) {}
    // Stands for no upper limit: whether an index is held is left to GroupOf, so this count must
    // not be used to loop over the images.
    int ImageCount() const override { return std::numeric_limits<int>::max(); }
    int ImageGroup(int nImageIndex) const override { return m_Images.GroupOf(nImageIndex); }

private:
    const IImagesArray& m_Images;
};

}  // namespace

wxWindow* MakeImageView(wxWindow* pFrame, IViewHost& host, const IScriptState& script, CQuenMarkDoc& doc)
{
    // A frame that is not an MDI child, or whose parent has no client window, keeps the size it
    // has. The sizing comes before the view is constructed because the view takes its area from
    // the frame.
    if (auto* pChild = dynamic_cast<wxMDIChildFrame*>(pFrame))
        if (wxMDIParentFrame* pParent = pChild->GetMDIParent())
            if (wxWindow* pClient = pParent->GetClientWindow())
                pFrame->SetSize(pClient->GetClientSize());
    // The frame is the view's parent window and deletes it, so nothing here owns the pointer.
    auto* pView = new CQuenMarkView(pFrame, host, script, doc.Model());
    pView->SetSize(pFrame->GetClientSize());
    // The tab that becomes the active one selects its image elsewhere.
    CQuenMarkDocData* pData = &doc.Model();
    // The handler keeps a reference to the host and a pointer to the model, so both must stay
    // alive as long as the frame can be activated. Skip lets the MDI framework do its own
    // activation work as well.
    pFrame->Bind(wxEVT_ACTIVATE, [&host, pData](wxActivateEvent& event) {
        if (event.GetActive())
            host.ViewActivated(*pData);
        event.Skip();
    });
    return pView;
}

namespace {

// The file's name as the document has it now (a save by a script renames it
// without the framework's title).
std::string TabTitleOf(CQuenMarkDoc& d)
{
    const std::filesystem::path& p = d.Model().m_PathName;
    return p.empty() ? d.GetUserReadableName().utf8_string() : p.filename().string();
}

}  // namespace

std::vector<CQuenMarkDoc*> DocsSharingTabTitle(CQuenMarkDoc& doc, const std::vector<CQuenMarkDoc*>& docs)
{
    // Titles are compared exactly, including case. The document itself is left out by address, so
    // the result is empty when its title is unique.
    const std::string strTitle = TabTitleOf(doc);
    std::vector<CQuenMarkDoc*> same;
    for (CQuenMarkDoc* pOther : docs)
        if (pOther != &doc && TabTitleOf(*pOther) == strTitle)
            same.push_back(pOther);
    return same;
}

std::string TabLabel(CQuenMarkDoc& doc, const std::vector<CQuenMarkDoc*>& docs)
{
    auto titleOf = TabTitleOf;
    const std::string strTitle = titleOf(doc);
    const std::filesystem::path& path = doc.Model().m_PathName;
    if (path.empty())
        return strTitle;
    // One other document with the title is enough to add the folder. With /a/m31.fit and
    // /b/m31.fit open, the first is labelled "m31.fit (/a)". A document without a path has
    // returned above, but it still counts here as a namesake of one that has a path.
    for (CQuenMarkDoc* pOther : docs)
        if (pOther != &doc && titleOf(*pOther) == strTitle)
            return strTitle + " (" + path.parent_path().string() + ")";
    return strTitle;
}

void UpdateImageView(wxWindow* pCanvas, bool bFirst)
{
    // A canvas of another class is just repainted. The pointer itself must not be null, since
    // Refresh is called on it in every case.
    auto* pView = dynamic_cast<CQuenMarkView*>(pCanvas);
    if (pView && bFirst)
        pView->InitialUpdate();
    else if (pView)
        pView->UpdateTitle();
    pCanvas->Refresh(false);
}

std::vector<CQuenMarkDocData*> ViewPartnerCandidates(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images,
                                                     CQuenMarkDocData& doc, bool bOverlapOnly, bool bDataPresent)
{
    // The collector's finds point into this list, so it has to live until they have been turned
    // into model pointers at the end. Those belong to the documents and stay valid after the
    // return.
    const CCollectedList list(docs);
    const CCollectedGroups groups(images);
    std::vector<CQuenMarkDocData*> result;
    CAppOpenDoc* pDoc = list.Find(doc);
    if (pDoc == nullptr)
        return result;
    const int nGroup = GetGroupId(*pDoc, groups);
    CAppDocLst found;
    if (bOverlapOnly) {
        // Without a group there are no group coordinates to overlap in, and the result stays
        // empty.
        if (nGroup >= 0)
            CollectDocuments(found, list, groups, pDoc, nGroup, false, bDataPresent, nullptr, true, true);
    } else if (pDoc->ImageType() == ImgDarkFrame || pDoc->ImageType() == ImgFlatField) {
        // Two passes append to the same list, which fixes the order: first the images the frame
        // may be applied to, then the frames of its group. If it has no group, nGroup is -1 and
        // the second pass gets the same arguments as the normal image's below.
        CollectDocuments(found, list, groups, pDoc, -1, false, bDataPresent, pDoc, false, false);
        CollectDocuments(found, list, groups, pDoc, nGroup, false, bDataPresent, nullptr, true, false);
    } else {
        CollectDocuments(found, list, groups, pDoc, -1, false, bDataPresent, nullptr, true, false);
    }
    for (IAppDocument* p : found) {
        // The downcast holds because the list hands out CAppOpenDoc objects and nothing else.
        CQuenMarkDocData* pData = &static_cast<CAppOpenDoc*>(p)->Doc().Model();
        // A frame found by both passes is listed once.
        if (std::find(result.begin(), result.end(), pData) == result.end())
            result.push_back(pData);
    }
    return result;
}

std::vector<CQuenMarkDocData*> ViewGroupDocuments(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images,
                                                  CQuenMarkDocData& doc)
{
    const CCollectedList list(docs);
    const CCollectedGroups groups(images);
    std::vector<CQuenMarkDocData*> result;
    CAppOpenDoc* pDoc = list.Find(doc);
    // A document that is not in the list is treated like one without a group: both give -1 and an
    // empty result.
    const int nGroup = pDoc ? GetGroupId(*pDoc, groups) : -1;
    if (nGroup < 0)
        return result;
    CAppDocLst found;
    CollectDocuments(found, list, groups, pDoc, nGroup, false, true, nullptr, false, false);
    for (IAppDocument* p : found)
        result.push_back(&static_cast<CAppOpenDoc*>(p)->Doc().Model());
    return result;
}

namespace {

CQuenMarkView* FirstViewOf(CQuenMarkDoc& doc)
{
    // Null when the document has no view yet, when its first view is of another class, or when the
    // canvas is not an image view. Further views of the document are not looked at.
    auto* pView = dynamic_cast<CImageDocView*>(doc.GetFirstView());
    return pView ? dynamic_cast<CQuenMarkView*>(pView->Canvas()) : nullptr;
}

}  // namespace

int MoveGroupCursors(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images, CQuenMarkDocData& from,
                     int nGroupRow, int nGroupCol)
{
    const int nGroup = images.GroupOf(from.m_nImageIndex);
    for (CQuenMarkDoc* pDoc : docs) {
        // The view under the mouse is left alone, as are documents whose image is not loaded yet.
        if (static_cast<CQuenMarkDocData*>(&pDoc->Model()) == &from || !pDoc->Model().m_bImageLoaded)
            continue;
        CQuenMarkView* pView = FirstViewOf(*pDoc);
        if (pView == nullptr)
            continue;
        // The test for nGroup >= 0 matters because images without a group all answer -1 and would
        // otherwise match each other. With no group, every other loaded view has its cursor
        // removed.
        if (nGroup >= 0 && images.GroupOf(pDoc->Model().m_nImageIndex) == nGroup)
            pView->SetGroupCursor(nGroupRow, nGroupCol);
        else
            pView->SetGroupCursor(-1, -1);
    }
    return nGroup;
}

void ClearGroupCursors(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images, int nGroup)
{
    for (CQuenMarkDoc* pDoc : docs)
        if (nGroup < 0 || images.GroupOf(pDoc->Model().m_nImageIndex) == nGroup)
            if (CQuenMarkView* pView = FirstViewOf(*pDoc); pView && !pView->GroupCursorRect().IsEmpty())
                pView->SetGroupCursor(-1, -1);
}

bool GroupFramesContain(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images, int nGroup, int nScreenX,
                        int nScreenY)
{
    for (CQuenMarkDoc* pDoc : docs) {
        if (nGroup >= 0 && images.GroupOf(pDoc->Model().m_nImageIndex) != nGroup)
            continue;
        wxView* pView = pDoc->GetFirstView();
        wxWindow* pFrame = pView ? pView->GetFrame() : nullptr;
        // Tabs share the same area of the main window, so a frame behind the active tab may cover
        // the point too; IsShownOnScreen leaves it out.
        if (pFrame && pFrame->IsShownOnScreen() && pFrame->GetScreenRect().Contains(nScreenX, nScreenY))
            return true;
    }
    return false;
}

void ApplyDisplayPreferences(const std::vector<CQuenMarkDoc*>& docs, const CSettingsRec& settings)
{
    for (CQuenMarkDoc* pDoc : docs) {
        CQuenMarkDocModel& m = pDoc->Model();
        CImageData* pImage = m.m_pImageData.get();
        if (pImage != nullptr) {
            tImageDisplayKind kind;
            // The camera raw flag is asked first and wins over the file type. A type that is
            // neither TIFF nor JPEG counts as FITS.
            kind.kind = m.m_bCameraRaw                   ? tDisplayFileKind::CameraRaw
                        : m.m_nFileType == ImageFileTIFF ? tDisplayFileKind::TIFF
                        : m.m_nFileType == ImageFileJPEG ? tDisplayFileKind::JPEG
                                                         : tDisplayFileKind::FITS;
            kind.bBayer = IsBayerImage(*pImage);
            kind.nBitsPerSample = pImage->m_Desc.m_nBits;
            tDisplaySettings now = ReadDisplaySettings(*pImage);
            // Starts from the image's present settings, so a field the preferences leave alone
            // comes back unchanged.
            tImageDisplayState state{now.bAutoScale, now.dSatPercent, now.dBgPercent,
                                     now.bGamma,     now.dGamma,      now.bReverse};
            // A percentile moves to that of the level it falls on, as the
            // levels are what the display uses (only with the pixels there).
            std::function<double(double)> snap;
            if (pImage->m_bDataPresent) {
                const CQuenMarkView* pView = FirstViewOf(*pDoc);
                // The raw histogram is used just for a Bayer image whose view does not show it as
                // RGB; without a view the other histogram is taken.
                const bool bRawHist = pView != nullptr && kind.bBayer && !pView->RawAsRGB();
                snap = [pImage, bRawHist](double d) {
                    // From percentile to level and back: if 99.50 and 99.52 fall on the same
                    // level, both come back as the same percentile and compare equal below.
                    return pImage->GetLevelPercentile(pImage->GetPercentileLevel(d, bRawHist), bRawHist);
                };
            }
            ApplyDisplayPrefs(settings, kind, state, snap);
            // Copied from now rather than built afresh, so settings that the state does not carry
            // survive the write.
            tDisplaySettings next = now;
            next.bAutoScale = state.bAutoScale;
            next.dSatPercent = state.dSaturation;
            next.dBgPercent = state.dBackground;
            next.bGamma = state.bGamma;
            next.dGamma = state.dGamma;
            next.bReverse = state.bReverseVideo;
            // Compared as written (snapped), so that applying the same
            // settings again keeps the cache.
            if (!(next == now)) {
                WriteDisplaySettings(*pImage, next);
                if (pImage->m_pMx)
                    pImage->m_pMx->ClearDisplayCache();
            }
        }
        pDoc->UpdateAllViews();
    }
}
