/*
 * Lets the File commands work on open documents through two interfaces: one wraps a single
 * document and forwards to its model, the other stands for the program and hands those wrappers
 * out. A command takes its list from CollectDocuments and passes the same pointers back to IsOpen,
 * CanClose and Close; EndCommand then frees them all. Both classes hold plain references, so the
 * program and the document must outlive the calls made through them.
 */
#pragma once

#include "app/FileCommands.h"
#include "app/ui/QuenMarkApp.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "imagedata/ImageData.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The File menu's commands' view of the program (AppFileCommands.cpp).

// An open document as the file commands see it.
class CFileCmdDoc : public IFileCmdDoc {
public:
    explicit CFileCmdDoc(CQuenMarkDoc& doc) : m_Doc(doc) {}

    CQuenMarkDoc& Doc() const { return m_Doc; }

    std::string Name() const override { return m_Doc.Model().m_strName; }
    std::string PathName() const override { return m_Doc.Model().m_PathName.string(); }
    tImageFileType FileType() const override { return m_Doc.Model().m_nFileType; }
    bool IsCameraRaw() const override { return m_Doc.Model().m_bCameraRaw; }
    // A document without image data counts as not Bayer; the pointer must be tested before it is
    // dereferenced.
    bool IsBayer() const override
    {
        const CQuenMarkDocModel& m = m_Doc.Model();
        return m.m_pImageData && IsBayerImage(*m.m_pImageData);
    }
    bool IsModified() const override { return m_Doc.Model().m_bModified; }
    bool HasScriptMark() const override { return false; }
    bool IsDataPresent() const override { return m_Doc.Model().HasImageData(); }
    bool ReloadImageData() override { return m_Doc.Model().ReloadImageData(); }
    void SetSaveOptions(int nAxisOrigin, int nColourLayout, int nJPEGQuality) override
    {
        CQuenMarkDocModel& m = m_Doc.Model();
        m.m_FITSParms.m_nAxisOrigin = nAxisOrigin;
        m.m_FITSParms.m_nColourLayout = nColourLayout;
        m.m_nJPEGQuality = nJPEGQuality;
    }
    void SaveToDirectory(const std::filesystem::path& path) override
    {
        m_Doc.Model().SaveToDirectory(path);
        // Synced after the save, so that the title is taken from the model as the save left it.
        m_Doc.SyncTitle();
    }

private:
    CQuenMarkDoc& m_Doc;
};

// The application as the file commands see it.
class CQuenMarkApp::CFileHost : public IFileCmdApp {
public:
    explicit CFileHost(CQuenMarkApp& app) : m_App(app) {}

    // A negative nGroup takes the images of every group. With nGroup 2 only images whose GroupOf
    // is 2 are kept, so an image in no group (-1) is listed only when nGroup is negative.
    // Documents with no loaded image are left out either way.
    std::vector<IFileCmdDoc*> CollectDocuments(int nGroup) override
    {
        std::vector<IFileCmdDoc*> docs;
        for (CQuenMarkDoc* pDoc : m_App.AllDocs()) {
            const CQuenMarkDocModel& m = pDoc->Model();
            if (!m.m_bImageLoaded || (nGroup >= 0 && GroupOf(m) != nGroup))
                continue;
            docs.push_back(Wrap(pDoc));
        }
        return docs;
    }
    // Compares addresses and reads nothing from the document, so it can be asked about one that
    // has closed since the list was taken. The wrapper itself must still exist, so ask before
    // EndCommand. Null gives false.
    bool IsOpen(const IFileCmdDoc* pDoc) override
    {
        // Only views this host made reach here.
        const auto* p = static_cast<const CFileCmdDoc*>(pDoc);
        const std::vector<CQuenMarkDoc*> docs = m_App.AllDocs();
        return p != nullptr && std::find(docs.begin(), docs.end(), &p->Doc()) != docs.end();
    }
    bool CanClose(IFileCmdDoc& doc) override { return static_cast<CFileCmdDoc&>(doc).Doc().Model().CanCloseFrame(); }
    void Close(IFileCmdDoc& doc) override
    {
        // The close guard has asked its question already.
        static_cast<CFileCmdDoc&>(doc).Doc().CloseWithoutAsking();
    }
    void SetClosingSeveral(bool bOn) override { m_App.SetClosing(bOn); }
    bool OpenFile(const std::string& strPath) override
    {
        // Success means that at least one document came back for the path; with no document
        // manager nothing is tried and the answer is false.
        return m_App.m_pDocManager && !m_App.m_pDocManager->OpenFiles({strPath}).empty();
    }
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override
    {
        return m_App.m_pServices->AppMessageBox(strText, strCaption, nFlags);
    }
    void SetWorkingDirectory(const std::string& strDir) override { m_App.m_Model.m_strWorkingDir = strDir; }

    // A negative image index means no group: the adapter is not asked and -1 comes back, which
    // GroupName accepts.
    int GroupOf(const CQuenMarkDocData& doc) const
    {
        return doc.m_nImageIndex < 0 ? -1 : m_App.m_pImagesAdapter->GroupOf(doc.m_nImageIndex);
    }
    std::string GroupName(int nGroup) const
    {
        // With three groups, 0 to 2 give a name, while -1 and 3 give an empty string.
        if (nGroup < 0 || nGroup >= m_App.m_Images.GroupCount())
            return {};
        return m_App.m_Images.Group(nGroup).strName;
    }
    // The command's view of a document: one per document for the whole
    // command, so that the lists a command takes stay valid.
    CFileCmdDoc* Wrap(CQuenMarkDoc* pDoc)
    {
        if (pDoc == nullptr)
            return nullptr;
        for (const auto& p : m_Docs)
            if (&p->Doc() == pDoc)
                return p.get();
        // Growing the vector moves only the unique_ptrs, not the wrappers they own, so pointers
        // handed out earlier stay good.
        m_Docs.push_back(std::make_unique<CFileCmdDoc>(*pDoc));
        return m_Docs.back().get();
    }
    // A command has ended: its views of the documents go.
    void EndCommand() { m_Docs.clear(); }

private:
    CQuenMarkApp& m_App;
    std::vector<std::unique_ptr<CFileCmdDoc>> m_Docs;
};
