/*
 * Lets the commands on many images work on open documents through adapters, and passes what needs
 * the application to the hooks. CollectDocuments asks for the open documents, drops adapters of
 * those that are gone and returns the adapters that match; the command then saves or closes
 * through them. Since a document can close in the middle of a command, IsOpen should be asked
 * before an adapter kept from earlier is used. Each hook may be left empty, and its call then does
 * nothing or gives a neutral answer. The adapters share one count of failed saves.
 */
#include "app/ui/AppFileCmds.h"

#include "documents/ui/QuenMarkDoc.h"
#include "imagedata/ImageData.h"

#include <algorithm>

// One open document for the file commands.
class CAppFileCmds::CDoc : public IFileCmdDoc {
public:
    // The counter belongs to the CAppFileCmds that owns this adapter, so it outlives the adapter
    // and keeps the failures of documents since closed.
    CDoc(CQuenMarkDoc& doc, int& nFailedSaves) : m_Doc(doc), m_nFailedSaves(nFailedSaves) {}
    CQuenMarkDoc& Doc() const { return m_Doc; }

    std::string Name() const override { return Model().m_strName; }
    std::string PathName() const override
    {
        return Model().m_PathName.empty() ? std::string() : Model().m_PathName.string();
    }
    tImageFileType FileType() const override { return Model().m_nFileType; }
    bool IsCameraRaw() const override { return Model().m_bCameraRaw; }
    bool IsBayer() const override { return Model().m_pImageData && IsBayerImage(*Model().m_pImageData); }
    bool IsModified() const override { return Model().m_bModified; }
    bool HasScriptMark() const override { return Model().m_bRequired; }
    bool IsDataPresent() const override { return Model().HasImageData(); }
    bool ReloadImageData() override { return m_Doc.Model().EnsureImageData(); }
    void SetSaveOptions(int nAxisOrigin, int nColourLayout, int nJPEGQuality) override
    {
        // The Save All dialog's choices (a script's Save All keeps each
        // document's own and never calls this).
        CQuenMarkDocModel& m = m_Doc.Model();
        m.m_FITSParms.m_nAxisOrigin = nAxisOrigin;
        m.m_FITSParms.m_nColourLayout = nColourLayout;
        m.m_nJPEGQuality = nJPEGQuality;
    }
    void SaveToDirectory(const std::filesystem::path& path) override
    {
        // A failure is only counted here, and the caller goes on with the next document. The title
        // is synchronised either way.
        if (!m_Doc.Model().SaveToDirectory(path))
            ++m_nFailedSaves;
        m_Doc.SyncTitle();
    }

private:
    const CQuenMarkDocModel& Model() const { return m_Doc.Model(); }
    CQuenMarkDoc& m_Doc;
    int& m_nFailedSaves;
};

CAppFileCmds::CAppFileCmds(tHooks hooks) : m_Hooks(std::move(hooks)) {}

// Needs the complete CDoc, which the header only declares.
CAppFileCmds::~CAppFileCmds() = default;

CAppFileCmds::CDoc* CAppFileCmds::AdapterOf(CQuenMarkDoc& doc)
{
    // Reuses the adapter a document already has, so a pointer handed out earlier still compares
    // equal.
    for (const auto& p : m_Adapters)
        if (&p->Doc() == &doc)
            return p.get();
    m_Adapters.push_back(std::make_unique<CDoc>(doc, m_nFailedSaves));
    return m_Adapters.back().get();
}

std::vector<IFileCmdDoc*> CAppFileCmds::CollectDocuments(int nGroup)
{
    // Adapters of documents that have closed meanwhile go first.
    const std::vector<CQuenMarkDoc*> docs = m_Hooks.docs ? m_Hooks.docs() : std::vector<CQuenMarkDoc*>{};
    // Compares addresses only and never reads a document that may be gone. Pointers to the
    // adapters erased here become invalid, while the others keep their address.
    std::erase_if(m_Adapters, [&docs](const std::unique_ptr<CDoc>& p) {
        return std::find(docs.begin(), docs.end(), &p->Doc()) == docs.end();
    });
    std::vector<IFileCmdDoc*> result;
    for (CQuenMarkDoc* pDoc : docs) {
        if (!pDoc->Model().m_bImageLoaded)
            continue;
        // A negative group takes every loaded document. With a group given but no groupOf hook
        // nothing matches.
        if (nGroup >= 0 && (!m_Hooks.groupOf || m_Hooks.groupOf(*pDoc) != nGroup))
            continue;
        result.push_back(AdapterOf(*pDoc));
    }
    return result;
}

CQuenMarkDoc* CAppFileCmds::DocOf(const IFileCmdDoc* pDoc) const
{
    // Compares the pointer without following it, so an adapter already erased may be asked about.
    for (const auto& p : m_Adapters)
        if (p.get() == pDoc)
            return &p->Doc();
    return nullptr;
}

int CAppFileCmds::GroupOf(CQuenMarkDoc& doc) const
{
    return m_Hooks.groupOf ? m_Hooks.groupOf(doc) : -1;
}

IFileCmdDoc& CAppFileCmds::Adapter(CQuenMarkDoc& doc)
{
    return *AdapterOf(doc);
}

bool CAppFileCmds::IsOpen(const IFileCmdDoc* pDoc)
{
    const auto it = std::find_if(m_Adapters.begin(), m_Adapters.end(),
                                 [pDoc](const std::unique_ptr<CDoc>& p) { return p.get() == pDoc; });
    // Two tests are needed: the adapter must still be held here, and its document must be in a
    // list asked for now, since adapters are only cleared out on the next collection.
    if (it == m_Adapters.end() || !m_Hooks.docs)
        return false;
    const std::vector<CQuenMarkDoc*> docs = m_Hooks.docs();
    return std::find(docs.begin(), docs.end(), &(*it)->Doc()) != docs.end();
}

bool CAppFileCmds::CanClose(IFileCmdDoc& doc)
{
    // The document's own close guard: it refuses images an operation or a
    // script needs and asks about changes (with "No to all" remembered).
    return static_cast<CDoc&>(doc).Doc().Model().CanCloseFrame();
}

void CAppFileCmds::Close(IFileCmdDoc& doc)
{
    // The close guard has asked its question already.
    static_cast<CDoc&>(doc).Doc().CloseWithoutAsking();
}

void CAppFileCmds::SetClosingSeveral(bool bOn)
{
    if (m_Hooks.setClosingSeveral)
        m_Hooks.setClosingSeveral(bOn);
}

bool CAppFileCmds::OpenFile(const std::string& strPath)
{
    return m_Hooks.openFile && m_Hooks.openFile(strPath);
}

int CAppFileCmds::MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags)
{
    // Without the hook no box appears and the answer is 0.
    return m_Hooks.messageBox ? m_Hooks.messageBox(strText, strCaption, nFlags) : 0;
}

void CAppFileCmds::SetWorkingDirectory(const std::string& strDir)
{
    if (m_Hooks.setWorkingDir)
        m_Hooks.setWorkingDir(strDir);
}
