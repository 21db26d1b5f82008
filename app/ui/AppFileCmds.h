#pragma once

#include "app/FileCommands.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CQuenMarkDoc;

// The application's open documents as the file commands that act on many
// images (Save All, Close All, Open Group, from the File menu and from
// scripts) see them. The adapters of the
// documents are made afresh for each collection and live as long as this
// object.
class CAppFileCmds : public IFileCmdApp {
public:
    struct tHooks {
        std::function<std::vector<CQuenMarkDoc*>()> docs;  // every open document, in order
        std::function<int(CQuenMarkDoc&)> groupOf;         // -1 when none
        std::function<bool(const std::string&)> openFile;
        std::function<int(const std::string&, const std::string&, unsigned)> messageBox;
        std::function<void(const std::string&)> setWorkingDir;
        std::function<void(bool)> setClosingSeveral;
    };
    explicit CAppFileCmds(tHooks hooks);
    ~CAppFileCmds() override;
    CAppFileCmds(const CAppFileCmds&) = delete;
    CAppFileCmds& operator=(const CAppFileCmds&) = delete;

    std::vector<IFileCmdDoc*> CollectDocuments(int nGroup) override;
    bool IsOpen(const IFileCmdDoc* pDoc) override;
    bool CanClose(IFileCmdDoc& doc) override;
    void Close(IFileCmdDoc& doc) override;
    void SetClosingSeveral(bool bOn) override;
    bool OpenFile(const std::string& strPath) override;
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override;
    void SetWorkingDirectory(const std::string& strDir) override;

    // The document behind an adapter this object handed out; null when it
    // is none of them.
    CQuenMarkDoc* DocOf(const IFileCmdDoc* pDoc) const;
    // The group of an open document; -1 when none.
    int GroupOf(CQuenMarkDoc& doc) const;
    // The adapter of an open document.
    IFileCmdDoc& Adapter(CQuenMarkDoc& doc);
    // The saves of this object's documents that failed.
    int FailedSaves() const { return m_nFailedSaves; }

private:
    class CDoc;
    CDoc* AdapterOf(CQuenMarkDoc& doc);

    tHooks m_Hooks;
    std::vector<std::unique_ptr<CDoc>> m_Adapters;
    int m_nFailedSaves = 0;
};
