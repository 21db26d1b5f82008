#pragma once

#include "documents/DocServices.h"
#include "documents/ui/DocKinds.h"
#include "documents/ui/DocRegistry.h"

#include <wx/docmdi.h>
#include <wx/docview.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CQuenMarkDoc;

// The frame of one image view: an MDI child (a tab of the main frame). Its
// window is destroyed later from the event loop, never inside the handler
// that closes it, so that no handler runs on a deleted frame.
class CChildFrame : public wxDocMDIChildFrame {
public:
    CChildFrame(wxDocument* pDoc, wxView* pView, wxMDIParentFrame* pParent);
    bool Destroy() override;
    // Only the tab on show updates from idle time: every other tab's update
    // event would climb to the main window, which looks for its active tab
    // among all of them, at each idle time, for each tab.
    void UpdateWindowUI(long nFlags = wxUPDATE_UI_NONE) override;

private:
    bool m_bDestroying = false;
    bool m_bOnShow = true;  // a new tab is the one shown
};

// Makes the canvas that shows a document inside its frame (the program's
// image view); none given: a plain canvas that names the document and the
// size of its image.
using tCanvasFactory = std::function<wxWindow*(wxWindow* pFrame, CQuenMarkDoc& doc)>;
// Tells such a canvas that its document changed; bFirst the first time the
// document's image is there (the canvas then fits its zoom and title).
using tCanvasUpdate = std::function<void(wxWindow* pCanvas, CQuenMarkDoc& doc, bool bFirst)>;

// The framework's view of an image document: it makes the document's tab
// (a CChildFrame) with the canvas in it, and refreshes the canvas when the
// document changes.
class CImageDocView : public wxView {
public:
    bool OnCreate(wxDocument* pDoc, long nFlags) override;
    void OnDraw(wxDC* pDC) override;
    void OnUpdate(wxView* pSender, wxObject* pHint) override;
    // The file's name changed (Save As): the canvas sets the title again.
    void OnChangeFilename() override;
    bool OnClose(bool bDeleteWindow) override;

    wxWindow* Canvas() const { return m_pCanvas; }

private:
    wxWindow* m_pCanvas = nullptr;
    bool m_bPlainCanvas = false;
    bool m_bShownImage = false;
};

// The document manager: one template per kind, in the order TIFF, JPEG,
// FITS and camera raw, each making a CQuenMarkDoc with the application's
// services and a CImageDocView in a CChildFrame. A path is given to the
// template of its kind by extension, without regard to case (the camera-raw
// suffixes come from the settings); a file already open is brought to the
// front instead of being read again; Open takes several files at once; the
// recent-file list holds 16 entries.
class CQuenMarkDocManager : public wxDocManager {
public:
    static constexpr int kRecentFiles = 16;

    // services: what every new document is given; rawSuffixes reads the
    // settings' camera-raw suffixes; parent: the frame of the views.
    CQuenMarkDocManager(const tDocServices& services, std::function<std::string()> rawSuffixes);

    void SetParentFrame(wxMDIParentFrame* pParent) { m_pParent = pParent; }
    void SetCanvasFactory(tCanvasFactory factory, tCanvasUpdate update)
    {
        m_CanvasFactory = std::move(factory);
        m_CanvasUpdate = std::move(update);
    }
    const tCanvasFactory& CanvasFactory() const { return m_CanvasFactory; }
    const tCanvasUpdate& CanvasUpdate() const { return m_CanvasUpdate; }
    wxMDIParentFrame* ParentFrame() const { return m_pParent; }

    wxDocTemplate* FindTemplateForPath(const wxString& strPath) override;
    // A new document (an operation's result) is made, without asking, by
    // the template of the kind NewResultDocument was given.
    wxDocTemplate* SelectDocumentType(wxDocTemplate** templates, int nTemplates, bool bSort = false) override;
    // Makes the result document of the pending request through the
    // template of that file kind; null when none could be made.
    CQuenMarkDoc* NewResultDocument(tImageFileType nType = ImageFileFITS);
    wxFileHistory* OnCreateFileHistory() override;
    wxDocument* CreateDocument(const wxString& strPath, long nFlags = 0) override;

    wxDocTemplate* Template(tDocKind kind) const { return m_Templates[static_cast<std::size_t>(kind)]; }
    const tDocServices& Services() const { return m_Services; }

    // Opens the files in the order given, each a plain open (the settings'
    // FITS parameters, the file's own image type); the documents opened or
    // brought to the front (a file that failed gives none).
    std::vector<wxDocument*> OpenFiles(const std::vector<std::string>& paths);
    // Opens one file as the request says; the document opened or brought to
    // the front, null when the file failed. The request is pending only while
    // this call runs: the document made for the file takes it when it reads,
    // and whatever happens (a refused or failed file, a file already open, an
    // exception) it is gone afterwards, so the next open is a plain one.
    wxDocument* OpenFile(const std::string& strPath, const tOpenRequest& request);
    // The request of the open that is running, taken: a second call, or a
    // call outside OpenFile, gives none (the document then opens plainly).
    std::optional<tOpenRequest> TakeOpenRequest();
    // The open document of that path, or null (paths compared as the file
    // system names them: links followed, "." and ".." resolved). Each open
    // document's path is resolved once, when it opens or takes a new name,
    // so that the check costs the same however many documents are open.
    CQuenMarkDoc* FindOpenDocument(const std::string& strPath) const;
    // Every open image document, in template order, then in order of opening.
    std::vector<CQuenMarkDoc*> Documents() const;
    // Every document under each of its names (data, framework document,
    // message target); each document this manager's templates make enters
    // it when made and leaves it when destroyed.
    const CDocRegistry& Registry() const { return m_Registry; }
    CDocRegistry& Registry() { return m_Registry; }

private:
    tDocServices m_Services;
    std::function<std::string()> m_RawSuffixes;
    wxMDIParentFrame* m_pParent = nullptr;
    tCanvasFactory m_CanvasFactory;
    tCanvasUpdate m_CanvasUpdate;
    std::array<wxDocTemplate*, 4> m_Templates{};
    // Makes the document of a file that is not open yet through its
    // template and reads it; null when it could not be read.
    wxDocument* OpenNewDocument(wxDocTemplate& tmpl, const wxString& strPath, long nFlags);
    // Opens one file with the request pending (none for a plain open).
    wxDocument* OpenWith(const std::string& strPath, std::optional<tOpenRequest> request);

    // The resolved path of each open document, by document and by path. A
    // document's entry is made again when its path is no longer the one it
    // was resolved from (it opened, or was saved under another name), and
    // goes when the document has gone.
    struct tIndexedPath {
        std::filesystem::path path;  // as the document names it
        std::string strResolved;     // empty for a document with no file
        std::uint64_t nSeen = 0;
    };
    void RefreshPathIndex() const;
    mutable std::unordered_map<const CQuenMarkDoc*, tIndexedPath> m_IndexedPaths;
    mutable std::unordered_multimap<std::string, CQuenMarkDoc*> m_DocsByPath;
    mutable std::uint64_t m_nIndexPass = 0;

    tDocKind m_NewKind = tDocKind::FITS;
    std::optional<tOpenRequest> m_PendingOpen;
    CDocRegistry m_Registry;
};
