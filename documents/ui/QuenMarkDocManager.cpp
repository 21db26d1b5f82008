#include "documents/ui/QuenMarkDocManager.h"
#include "documents/ui/WxPath.h"

#include "documents/ui/QuenMarkDoc.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/scrolwin.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <tuple>
#include <utility>

namespace {

// A template that makes the program's document and view.
class CQuenMarkDocTemplate : public wxDocTemplate {
public:
    CQuenMarkDocTemplate(CQuenMarkDocManager* pManager, const tDocKindInfo& info, const wxString& strFilter)
        : wxDocTemplate(pManager, info.pszDescription, strFilter, wxEmptyString, info.pszDefaultExt, "QuenMark Image",
                        "QuenMark View"),
          m_pManager(pManager)
    {}

    wxDocument* DoCreateDocument() override
    {
        return new CQuenMarkDoc(m_pManager->Services(), &m_pManager->Registry());
    }
    wxView* DoCreateView() override { return new CImageDocView; }

private:
    CQuenMarkDocManager* m_pManager;
};

// The placeholder canvas: paints through its view.
class CViewCanvas : public wxScrolledWindow {
public:
    CViewCanvas(wxWindow* pParent, wxView* pView) : wxScrolledWindow(pParent), m_pView(pView)
    {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &CViewCanvas::OnPaint, this);
    }
    void Forget() { m_pView = nullptr; }

private:
    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        if (m_pView)
            m_pView->OnDraw(&dc);
    }
    wxView* m_pView;
};

std::string NormalisedPath(const std::string& strPath)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(strPath, ec), ec);
    if (ec)
        return strPath;
    return path.string();
}

}  // namespace

CChildFrame::CChildFrame(wxDocument* pDoc, wxView* pView, wxMDIParentFrame* pParent)
    : wxDocMDIChildFrame(pDoc, pView, pParent, wxID_ANY, pDoc->GetUserReadableName())
{
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        m_bOnShow = event.GetActive();
        event.Skip();
    });
}

void CChildFrame::UpdateWindowUI(long nFlags)
{
    if ((nFlags & wxUPDATE_UI_FROMIDLE) && !m_bOnShow)
        return;
    wxDocMDIChildFrame::UpdateWindowUI(nFlags);
}

bool CChildFrame::Destroy()
{
    if (m_bDestroying)
        return true;
    m_bDestroying = true;
    // The pending call goes with the frame if its parent deletes it first.
    CallAfter([this] { wxDocMDIChildFrame::Destroy(); });
    return true;
}

bool CImageDocView::OnCreate(wxDocument* pDoc, long)
{
    auto* pManager = static_cast<CQuenMarkDocManager*>(pDoc->GetDocumentManager());
    wxMDIParentFrame* pParent = pManager ? pManager->ParentFrame() : nullptr;
    if (pParent == nullptr)
        return false;
    auto* pFrame = new CChildFrame(pDoc, this, pParent);
    SetFrame(pFrame);
    if (pManager->CanvasFactory())
        m_pCanvas = pManager->CanvasFactory()(pFrame, *static_cast<CQuenMarkDoc*>(pDoc));
    if (m_pCanvas == nullptr) {
        m_pCanvas = new CViewCanvas(pFrame, this);
        m_bPlainCanvas = true;
    }
    pFrame->Show(true);
    return true;
}

void CImageDocView::OnDraw(wxDC* pDC)
{
    auto* pDoc = static_cast<CQuenMarkDoc*>(GetDocument());
    if (pDoc == nullptr)
        return;
    const CQuenMarkDocModel& m = pDoc->Model();
    wxString strText = pDoc->GetUserReadableName();
    if (m.m_pImageData)
        strText += wxString::Format("  (%d x %d)", m.m_pImageData->m_Desc.m_nHeight, m.m_pImageData->m_Desc.m_nWidth);
    pDC->SetTextForeground(*wxBLACK);
    pDC->DrawText(strText, 10, 10);
}

void CImageDocView::OnUpdate(wxView*, wxObject*)
{
    if (m_pCanvas == nullptr)
        return;
    auto* pDoc = static_cast<CQuenMarkDoc*>(GetDocument());
    auto* pManager = pDoc ? static_cast<CQuenMarkDocManager*>(pDoc->GetDocumentManager()) : nullptr;
    if (!m_bPlainCanvas && pManager && pManager->CanvasUpdate()) {
        const bool bFirst = !m_bShownImage && pDoc->Model().m_bImageLoaded;
        m_bShownImage = m_bShownImage || bFirst;
        pManager->CanvasUpdate()(m_pCanvas, *pDoc, bFirst);
        return;
    }
    m_pCanvas->Refresh();
}

void CImageDocView::OnChangeFilename()
{
    wxView::OnChangeFilename();
    OnUpdate(nullptr, nullptr);
}

bool CImageDocView::OnClose(bool bDeleteWindow)
{
    if (!wxView::OnClose(bDeleteWindow))
        return false;
    Activate(false);
    // The frame goes later; its canvas must not paint a document that has
    // gone meanwhile.
    if (m_pCanvas && m_bPlainCanvas)
        static_cast<CViewCanvas*>(m_pCanvas)->Forget();
    else if (m_pCanvas)
        m_pCanvas->Hide();
    m_pCanvas = nullptr;
    return true;
}

CQuenMarkDocManager::CQuenMarkDocManager(const tDocServices& services, std::function<std::string()> rawSuffixes)
    : wxDocManager(0, false), m_Services(services), m_RawSuffixes(std::move(rawSuffixes))
{
    Initialize();
    for (const tDocKindInfo& info : DocKinds()) {
        const wxString strWild = DocKindWildcard(info.kind, m_RawSuffixes ? m_RawSuffixes() : std::string());
        m_Templates[static_cast<std::size_t>(info.kind)] = new CQuenMarkDocTemplate(this, info, strWild);
    }
}

wxFileHistory* CQuenMarkDocManager::OnCreateFileHistory()
{
    return new wxFileHistory(kRecentFiles);
}

wxDocTemplate* CQuenMarkDocManager::FindTemplateForPath(const wxString& strPath)
{
    const std::optional<tDocKind> kind =
        DocKindForPath(PathFromWx(strPath), m_RawSuffixes ? m_RawSuffixes() : std::string());
    return kind ? Template(*kind) : nullptr;
}

wxDocTemplate* CQuenMarkDocManager::SelectDocumentType(wxDocTemplate**, int, bool)
{
    return Template(m_NewKind);
}

CQuenMarkDoc* CQuenMarkDocManager::NewResultDocument(tImageFileType nType)
{
    m_NewKind = nType == ImageFileTIFF ? tDocKind::TIFF : nType == ImageFileJPEG ? tDocKind::JPEG : tDocKind::FITS;
    auto* pDoc = static_cast<CQuenMarkDoc*>(CreateDocument(wxEmptyString, wxDOC_NEW));
    m_NewKind = tDocKind::FITS;
    return pDoc;
}

void CQuenMarkDocManager::RefreshPathIndex() const
{
    // One pass over the documents compares each one's path with the one its
    // entry was resolved from; only a new or renamed document touches the
    // file system.
    const std::uint64_t nPass = ++m_nIndexPass;
    const auto unlink = [this](const CQuenMarkDoc* pDoc, const std::string& strResolved) {
        auto [it, end] = m_DocsByPath.equal_range(strResolved);
        for (; it != end; ++it)
            if (it->second == pDoc) {
                m_DocsByPath.erase(it);
                return;
            }
    };
    std::size_t nDocs = 0;
    for (const CDocRegistry::tEntry& entry : m_Registry.Entries()) {
        CQuenMarkDoc* pDoc = entry.pDoc;
        if (pDoc == nullptr || pDoc->GetDocumentManager() != this)
            continue;
        ++nDocs;
        const std::filesystem::path& path = pDoc->Model().m_PathName;
        auto found = m_IndexedPaths.find(pDoc);
        if (found == m_IndexedPaths.end()) {
            found = m_IndexedPaths.emplace(pDoc, tIndexedPath{}).first;
        } else if (found->second.path.native() != path.native()) {
            if (!found->second.strResolved.empty())
                unlink(pDoc, found->second.strResolved);
            found->second = tIndexedPath{};
        } else {
            found->second.nSeen = nPass;
            continue;
        }
        found->second.path = path;
        found->second.nSeen = nPass;
        if (!path.empty()) {
            found->second.strResolved = NormalisedPath(path.string());
            m_DocsByPath.emplace(found->second.strResolved, pDoc);
        }
    }
    // Documents that have gone since the last pass.
    if (m_IndexedPaths.size() == nDocs)
        return;
    for (auto it = m_IndexedPaths.begin(); it != m_IndexedPaths.end();) {
        if (it->second.nSeen == nPass) {
            ++it;
            continue;
        }
        if (!it->second.strResolved.empty())
            unlink(it->first, it->second.strResolved);
        it = m_IndexedPaths.erase(it);
    }
}

CQuenMarkDoc* CQuenMarkDocManager::FindOpenDocument(const std::string& strPath) const
{
    RefreshPathIndex();
    auto [it, end] = m_DocsByPath.equal_range(NormalisedPath(strPath));
    if (it == end)
        return nullptr;
    if (std::next(it) == end)
        return it->second;
    // Two documents under one name: the first in the documents' order.
    for (CQuenMarkDoc* pDoc : Documents())
        for (auto p = it; p != end; ++p)
            if (p->second == pDoc)
                return pDoc;
    return nullptr;
}

wxDocument* CQuenMarkDocManager::CreateDocument(const wxString& strPath, long nFlags)
{
    if (!(nFlags & wxDOC_NEW) && !strPath.empty()) {
        if (CQuenMarkDoc* pOpen = FindOpenDocument(PathFromWx(strPath))) {
            // Brought to the front, not read again.
            if (wxView* pView = pOpen->GetFirstView()) {
                if (auto* pFrame = wxDynamicCast(pView->GetFrame(), wxMDIChildFrame))
                    pFrame->Activate();
                pView->Activate(true);
            }
            return pOpen;
        }
        wxDocTemplate* pTemplate = FindTemplateForPath(strPath);
        if (pTemplate == nullptr) {
            m_Services.pApp->AppMessageBox("Unknown file type: " + PathFromWx(strPath), "QuenMark",
                                           MbOk | MbIconExclamation);
            return nullptr;
        }
        return OpenNewDocument(*pTemplate, strPath, nFlags);
    }
    return wxDocManager::CreateDocument(strPath, nFlags);
}

wxDocument* CQuenMarkDocManager::OpenNewDocument(wxDocTemplate& tmpl, const wxString& strPath, long nFlags)
{
    // The framework's own open would look for the file among the open
    // documents once more, comparing it with every one of them, and by the
    // name the framework last gave each (not the one a script's save gave
    // it): the check above has answered already.
    if (static_cast<int>(GetDocuments().GetCount()) >= GetMaxDocsOpen() &&
        !CloseDocument(static_cast<wxDocument*>(GetDocuments().GetFirst()->GetData())))
        return nullptr;
    wxDocument* pDoc = tmpl.CreateDocument(strPath, nFlags);
    if (pDoc == nullptr)
        return nullptr;
    pDoc->SetDocumentName(tmpl.GetDocumentName());
    bool bOpened = false;
    try {
        bOpened = pDoc->OnOpenDocument(strPath);
    } catch (...) {
        pDoc->DeleteAllViews();
        throw;
    }
    if (!bOpened) {
        // Its last view going takes the document along.
        pDoc->DeleteAllViews();
        return nullptr;
    }
    if (tmpl.FileMatchesTemplate(strPath))
        AddFileToHistory(strPath);
    pDoc->Activate();
    return pDoc;
}

std::vector<wxDocument*> CQuenMarkDocManager::OpenFiles(const std::vector<std::string>& paths)
{
    std::vector<wxDocument*> docs;
    for (const std::string& strPath : paths)
        if (wxDocument* pDoc = OpenWith(strPath, std::nullopt))
            docs.push_back(pDoc);
    return docs;
}

wxDocument* CQuenMarkDocManager::OpenFile(const std::string& strPath, const tOpenRequest& request)
{
    return OpenWith(strPath, request);
}

std::optional<tOpenRequest> CQuenMarkDocManager::TakeOpenRequest()
{
    return std::exchange(m_PendingOpen, std::nullopt);
}

wxDocument* CQuenMarkDocManager::OpenWith(const std::string& strPath, std::optional<tOpenRequest> request)
{
    // An empty name would make the framework ask for one.
    if (strPath.empty())
        return nullptr;
    // The request is pending for this open alone. An open started while it
    // runs (from a modal loop) has its own, and the outer one gets back what
    // it had; no exit path leaves a request for a later open.
    struct tPending {
        std::optional<tOpenRequest>& slot;
        std::optional<tOpenRequest> outer;
        ~tPending() { slot = std::move(outer); }
    } pending{m_PendingOpen, std::exchange(m_PendingOpen, std::move(request))};
    return CreateDocument(WxFromPath(strPath), wxDOC_SILENT);
}

std::vector<CQuenMarkDoc*> CQuenMarkDocManager::Documents() const
{
    // Asked for many times per command: one pass over the framework's list,
    // each document tagged with its template's place, then laid out by
    // template keeping the order of opening within each.
    // (The framework gives its list only to a non-const manager; it is only
    // read here.)
    const wxList& list = const_cast<CQuenMarkDocManager*>(this)->GetDocuments();
    std::vector<std::pair<std::size_t, CQuenMarkDoc*>> tagged;
    tagged.reserve(list.GetCount());
    std::array<std::size_t, std::tuple_size_v<decltype(m_Templates)> + 1> starts{};
    for (wxList::compatibility_iterator node = list.GetFirst(); node; node = node->GetNext()) {
        auto* pDoc = static_cast<wxDocument*>(node->GetData());
        const auto found = std::find(m_Templates.begin(), m_Templates.end(), pDoc->GetDocumentTemplate());
        if (found == m_Templates.end())
            continue;
        const auto nKind = static_cast<std::size_t>(found - m_Templates.begin());
        tagged.emplace_back(nKind, static_cast<CQuenMarkDoc*>(pDoc));
        ++starts[nKind + 1];
    }
    for (std::size_t i = 1; i < starts.size(); ++i)
        starts[i] += starts[i - 1];
    std::vector<CQuenMarkDoc*> docs(tagged.size());
    for (const auto& entry : tagged)
        docs[starts[entry.first]++] = entry.second;
    return docs;
}
