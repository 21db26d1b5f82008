#pragma once

#include "app/OpnControl.h"
#include "platform/OpnTypes.h"

#include <string>
#include <vector>

// What a view does when a queued operation starts and when its worker
// reports back, apart from the drawing: finishing the operation, or
// undoing it and emptying the queue. All of it runs on the GUI thread.

// An image as the done handlers see it.
class IDoneDoc {
public:
    virtual ~IDoneDoc() = default;
    virtual std::string Name() const = 0;
    virtual tOpnDocMarks& Marks() = 0;
    virtual bool HasMetrics() const = 0;
    // parts: 0x01 image, 0x10 metrics; the metrics file is not written now.
    virtual void SetImageModified(bool bModified, unsigned nParts) = 0;
    virtual void ClearStars() = 0;
    // Restores the stars mask saved before Locate Stars; the result becomes
    // the stars-mask-present flag.
    virtual bool RestoreStarsBackup() = 0;
    virtual void ClearRegistration() = 0;
    virtual bool HasStars() const = 0;
    virtual bool HasRegMap() const = 0;
};

class IDoneHost {
public:
    virtual ~IDoneHost() = default;
    virtual bool IsMainFrameClosing() const = 0;
    // Hands the result's frame to the main frame, which destroys it after
    // it has closed.
    virtual void DeferFrameDestruction(IDoneDoc& result) = 0;
    // Destroys the result's frame once the current message is handled (the
    // handler runs in that frame's view), discarding the document.
    virtual void DestroyFrameLater(IDoneDoc& result) = 0;
    virtual void RemoveFromHistory(IDoneDoc& result) = 0;
    // The sources (role 2) of the result's history record.
    virtual std::vector<IDoneDoc*> HistorySources(IDoneDoc& result) = 0;
    virtual void OperationFinished() = 0;
    virtual void ClearOperationQueue() = 0;
    virtual bool IsQueueIdle() const = 0;
    virtual void EmptyScriptDocs() = 0;
    virtual void SetLastGuiResult(int nResult) = 0;
    virtual bool IsScriptThreadAlive() const = 0;
    virtual int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) = 0;
    // The platform's standard box with the exclamation icon.
    virtual void WarningBox(const std::string& strText, const std::string& strCaption) = 0;
    virtual void SetOpnStatus(const std::string& strText) = 0;
    virtual void SetProgress(int nPos, int nTotal) = 0;
};

// The status text of a start callback (crop mode only for Crop/Pad).
const char* StartStatusText(tOpnType type, int nCropMode = 0);

// The view modes and channel switches that Locate Stars changes.
enum tStarsViewMode : int { SvNormal = 0, SvStars = 1, SvBackground = 2, SvOther = 3 };
struct tStarsView {
    int nMode = SvNormal;
    bool bRed = true, bGreen = true, bBlue = true;
    bool operator==(const tStarsView&) const = default;
};
struct tStarsViewSaved {
    int nMode = SvNormal;
    unsigned nChannels = 7;  // red 4, green 2, blue 1
};
// Start of Locate Stars: saves the mode and switches, shows all channels
// in the mode the "Stars view" setting names.
tStarsViewSaved StartStarsView(tStarsView& view, int nStarsViewSetting);
// End of Locate Stars: with "View revert" on and the mode changed, the
// saved mode and switches come back; true when they did.
bool EndStarsView(tStarsView& view, const tStarsViewSaved& saved, bool bViewRevert);

// The done handlers of one view; each returns what its message returns.
class COpnDoneHandlers {
public:
    explicit COpnDoneHandlers(IDoneHost& host) : m_Host(host) {}

    // A worker that made result images. bFinish is false for the earlier
    // results of a split, whose last result lets the queue go on.
    int OnOpnDone(IDoneDoc& result, int nResult, bool bFinish);
    int OnCalibrateDone(IDoneDoc& result, int nResult);
    int OnStarsDone(IDoneDoc& doc, int nResult);
    int OnMapDone(IDoneDoc& doc, int nResult, const std::string& strGroupName);
    // False when nothing was shown: a total below 1 says nothing.
    bool OnStepProgress(int nDone, int nTotal);

    // Start callbacks that may refuse: false when the operation is refused
    // (the queue is emptied then).
    // refGroup: the open images of the reference group but the result,
    // which the operation no longer holds once it runs.
    bool OnStartRegister(IDoneDoc& result, IDoneDoc& source, const std::vector<IDoneDoc*>& refGroup = {});
    // Crop/Pad releases the image it was matched against (if any).
    void OnStartCropPad(IDoneDoc* pChosen, int nCropMode);
    void OnStartBuildRegMap(IDoneDoc& doc);

private:
    // Removes a result that did not come about.
    void DiscardResult(IDoneDoc& result);
    // Empties the queue unless an earlier message of this operation did.
    void ClearQueueOnce();

    IDoneHost& m_Host;
};
