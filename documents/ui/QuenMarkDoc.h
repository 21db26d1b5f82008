#pragma once

#include "app/OpnControl.h"
#include "documents/DocModel.h"

#include <wx/docview.h>

#include <memory>

class CDocRegistry;

// The image document as the framework's document manager sees it: a wx
// document over the display-free life cycle CQuenMarkDocModel, which does
// the opening, saving, the close-time question and the closing; this class
// only forwards the framework's calls and keeps its title and path in step.
class CQuenMarkDoc : public wxDocument, public IOpnDoc {
public:
    // pRegistry: the registry of the manager's documents, which the document
    // enters now and leaves when destroyed (none for a document of its own).
    explicit CQuenMarkDoc(const tDocServices& services, CDocRegistry* pRegistry = nullptr);
    ~CQuenMarkDoc() override;

    CQuenMarkDocModel& Model() { return *m_pModel; }
    const CQuenMarkDocModel& Model() const { return *m_pModel; }

    bool OnOpenDocument(const wxString& strFile) override;
    // A new document is an operation's result: it takes the pending request
    // and sets itself up from it; false when no result can be made.
    bool OnNewDocument() override;
    bool OnCloseDocument() override;
    bool OnSaveModified() override;
    bool IsModified() const override;
    void Modify(bool bModified) override;
    bool Save() override;
    bool SaveAs() override;
    bool DeleteContents() override;

    // The registry is going before the document.
    void LeaveRegistry() { m_pRegistry = nullptr; }

    // The document's path and name, as the model has them now.
    void SyncTitle();
    // The close step of one document (the save question, then the close)
    // and, when it closed, its windows; true when it closed.
    bool DoFileClose();

    // IOpnDoc: the document as the operation queue sees it.
    CQuenMarkDocData* DocData() override { return m_pModel.get(); }
    tTargetId FirstViewId() const override { return m_nTargetId; }
    int BayerPattern() const override;
    void SetImageType(int nImageType) override;
    tOpnDocMarks& Marks() override { return m_Marks; }
    void CloseWithoutAsking() override;
    void DiscardFrame() override;

private:
    // Drives the document's views for the model.
    class CViews : public IDocViews {
    public:
        explicit CViews(CQuenMarkDoc& doc) : m_Doc(doc) {}
        void UpdateAllViews() override;
        void ResetFirstView() override;
        void InvalidateFirstView(bool bErase) override;

    private:
        CQuenMarkDoc& m_Doc;
    };

    CViews m_Views{*this};
    std::unique_ptr<CQuenMarkDocModel> m_pModel;
    bool m_bContentsDeleted = false;
    CDocRegistry* m_pRegistry = nullptr;
    tOpnDocMarks m_Marks;
    // The target of the worker messages of this document's operations.
    const tTargetId m_nTargetId = NewTargetId();
};
