#pragma once

#include "app/AppModel.h"

#include "documents/DocServices.h"

#include <optional>
#include <string>

class CQuenMarkDoc;
class CQuenMarkDocManager;

// The script thread as the GUI's request handlers see it.
class IScriptRequestSink {
public:
    virtual ~IScriptRequestSink() = default;
    // The result of the script's current request (0 none so far).
    virtual int RequestResult() const = 0;
    virtual void SetRequestResult(int nResult) = 0;
    // A document the request opened joins the script's documents.
    virtual void AddScriptDoc(CQuenMarkDoc& doc) = 0;
    // Lets a script that waits for the GUI go on.
    virtual void ContinueScript() = 0;
};

// The requests a script makes of the GUI thread, each handler taking its
// own copy of what it works on (the request's texts belong to the script
// command, which may go on once the request is answered).
class CScriptRequests {
public:
    CScriptRequests(CQuenMarkDocManager& docs, CAppModel& model, IScriptRequestSink& script)
        : m_Docs(docs), m_Model(model), m_Script(script)
    {}

    // Open (posted): opens the file with the settings' FITS parameters, the
    // image type asked for (-1 none) and the command's operands (none when
    // no command runs). A failure makes the request's result 2 unless it
    // already failed; the script goes on either way.
    void Open(int nImageType, std::string strPath, std::optional<tScriptOperands> operands = std::nullopt);
    // The sent requests.
    void Close(CQuenMarkDoc& doc);
    void Release(CQuenMarkDoc& doc);
    // 0 when the image data are back, 1 when the file could not be read.
    int Reload(CQuenMarkDoc& doc);
    // Save and SaveAs: 0 when the image was written; 1 when it was not (the
    // image data cannot be made present, or the write failed and has been
    // reported with its reason).
    int Save(CQuenMarkDoc& doc);
    int SaveAs(CQuenMarkDoc& doc, std::string strPath);

private:
    CQuenMarkDocManager& m_Docs;
    CAppModel& m_Model;
    IScriptRequestSink& m_Script;
};
