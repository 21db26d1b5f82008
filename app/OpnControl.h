#pragma once

#include "control/OpnData.h"
#include "documents/OpnParms.h"
#include "imagedata/ImageDesc.h"
#include "platform/MessageTarget.h"
#include "platform/OpnTypes.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CQuenMarkDocData;

// What the operation queue needs of the program's parts that live on the
// GUI thread: its documents, the document manager, the script thread and
// the main frame. The desktop program implements them on its document,
// document manager, script control and main frame; tests with fakes. All
// of them are called on the GUI thread only.

// The operation marks of a document.
struct tOpnDocMarks {
    bool bInOperation = false;    // takes part in a queued or running operation
    bool bCloseAfterOpn = false;  // to be closed when the queue has run empty
    bool bRequired = false;       // used by the running script
};

// A GUI document as the queue sees it.
class IOpnDoc {
public:
    virtual ~IOpnDoc() = default;
    // The document's data, which the worker works on.
    virtual CQuenMarkDocData* DocData() = 0;
    // The id of the document's first view, the target of its operations'
    // messages; kNoTarget when it has no view.
    virtual tTargetId FirstViewId() const = 0;
    // The Bayer pattern of its image (-1 none, 0 RG/GB, 1 GR/BG, 2 GB/RG,
    // 3 BG/GR).
    virtual int BayerPattern() const = 0;
    // Sets the image type of a Combine result.
    virtual void SetImageType(int nImageType) = 0;
    virtual tOpnDocMarks& Marks() = 0;
    // Clears the modified flag and closes the document without a question
    // (pending metrics are still written).
    virtual void CloseWithoutAsking() = 0;
    // Destroys the frame of its first view, which discards the document
    // without a question.
    virtual void DiscardFrame() = 0;
};

class IOpnDocManager {
public:
    virtual ~IOpnDocManager() = default;
    // Every open document whose image is loaded, in the order of collection
    // (templates, then creation).
    virtual std::vector<IOpnDoc*> LoadedDocs() = 0;
    // Creates a new document the framework's way; the new document takes
    // the pending request (COpnQueue::TakeNewImageRec) while it sets itself
    // up, and may decline or fail.
    virtual void NewDocument() = 0;
};

// The script control thread as the queue sees it.
class IOpnScript {
public:
    virtual ~IOpnScript() = default;
    virtual bool IsScriptRunning() const = 0;
    virtual bool IsScriptThreadAlive() const = 0;
    // True while a command sequence built by the program is in control.
    virtual bool IsCmdSequence() const = 0;
    virtual void SetLastGuiResult(int nResult) = 0;
    virtual void SetLastRequestResult(int nResult) = 0;
    // Adds a document to the script's documents.
    virtual void AddScriptDoc(IOpnDoc& doc) = 0;
    // Removes the document's identifiers from the running processor, when
    // there is one.
    virtual void RemoveDocIDs(IOpnDoc& doc) = 0;
    // Lets a script that waits for the GUI go on.
    virtual void ContinueScript() = 0;
    // Tells the script thread to stop (pause reset, stop and continue set);
    // JoinScriptThread then ends it once it is no longer alive.
    virtual void RequestScriptStop() = 0;
    virtual void JoinScriptThread() = 0;
};

// The main frame and the framework's boxes.
class IOpnShell {
public:
    virtual ~IOpnShell() = default;
    virtual void ShowBusyCursor() = 0;
    virtual void EndProgress() = 0;
    // Asks the display-cache thread to end its pass, without waiting.
    virtual void StopDisplayCachePass() = 0;
    // The framework's Yes/No question box; true for Yes.
    virtual bool AskYesNo(const std::string& strText) = 0;
    // The framework's box with an OK button.
    virtual void ShowError(const std::string& strText) = 0;
    // The program's message box (the GUI thread's).
    virtual int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) = 0;
    // Clears the zoom and cropping-mask tool cursors and the copy of the
    // cropping-mask state.
    virtual void ClearToolCursors() = 0;
};

// The start callback of a queued operation, called on the GUI thread with
// the id of the record's view just before the worker starts.
using tOpnStartFn = std::function<void(tTargetId nView)>;

// A request for a result image. The result document reads it while it
// sets itself up; the request stays with its queue record.
class CNewImageRec {
public:
    // pDesc and pParms are copied (defaults when null); the documents of
    // pSources move into the request, leaving the given list empty.
    CNewImageRec(tOpnType type, int nValue, IOpnDoc* pSource, IOpnDoc* pSecond, const CImageDesc* pDesc,
                 const COpnParms* pParms, std::vector<IOpnDoc*>* pSources);

    tOpnType m_nType;
    int m_nValue;
    int m_nChannel = -1;  // while split results are made: 0 red, 1 green, 2 blue
    IOpnDoc* m_pSource;   // not owned
    IOpnDoc* m_pSecond;   // reference, calibration frame or mask source; not owned
    CImageDesc m_Desc;
    COpnParms m_Parms;
    std::vector<IOpnDoc*> m_Sources;
};

// One queued operation.
struct COpnControlRec {
    tOpnStartFn start;
    tOpnType m_nType = OpnLocateStars;
    IOpnDoc* m_pDoc = nullptr;
    tTargetId m_nView = kNoTarget;
    bool m_bChain = false;
    std::unique_ptr<CNewImageRec> m_pNewImageRec;
    COpnData m_Data;

    // The document and its first view.
    void SetSourceDoc(IOpnDoc* pDoc);
};

// The queue's records, first in first out. It owns them and their data;
// emptying it frees each record's data with the record.
class COpnControl {
public:
    bool IsEmpty() const { return m_Records.empty(); }
    std::size_t Count() const { return m_Records.size(); }
    void Add(std::unique_ptr<COpnControlRec> pRec) { m_Records.push_back(std::move(pRec)); }
    COpnControlRec* Head() { return m_Records.empty() ? nullptr : m_Records.front().get(); }
    std::unique_ptr<COpnControlRec> RemoveHead();
    void RemoveAll() { m_Records.clear(); }
    // Gives the document to the head record and to the chained records
    // right behind it, up to the first record without the chain flag.
    void SetHeadDoc(IOpnDoc* pDoc);
    const COpnControlRec& At(std::size_t i) const { return *m_Records[i]; }

private:
    std::deque<std::unique_ptr<COpnControlRec>> m_Records;
};

// The green image of a raw split: the green samples of a Bayer image form
// a grid turned by 45 degrees, so the image is width + height + d wide and
// width + height - d high, d being 1 for the patterns RG/GB and BG/GR and
// 0 for GR/BG and GB/RG. 64-bit sums, held within the int range.
void RawSplitGreenSize(int nWidth, int nHeight, int nBayerPattern, int& nGreenWidth, int& nGreenHeight);
