#pragma once

#include "documents/DerivedFITSHeader.h"
#include "documents/OpnParms.h"
#include "imagedata/ImageDesc.h"
#include "imagefiles/FITSParms.h"
#include "imagefiles/FileImage.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What an image document needs of the application while it opens, saves,
// sets itself up as a result, releases, reloads and closes: the images array
// with its groups, the operation history, the open documents, the running
// script's operands, the file dialogs, titles and the memory probe. Each is
// a narrow interface; the application implements them, tests use fakes.
// Messages, settings and progress go through IAppServices.

class CQuenMarkDocModel;
using CDocLst = std::vector<CQuenMarkDocModel*>;

// The operands of the running script's current command that the document
// consumes from the front: integers (open modes, save choices, quality) and
// doubles (raw parameters).
struct tScriptOperands {
    std::deque<int> ints;
    std::deque<double> doubles;
};

// How one file open is to be done. The command that opens says it (the
// File Open dialog's panel, the script's Open), and it travels with the open
// to the read: nothing of it stays behind for the next open. A plain open
// (a dropped file, a recent file, the Groups Manager) reads with the
// settings' FITS parameters and takes the image type from the file.
struct tOpenRequest {
    CFITSParms fitsParms;  // axis origin, signed flag, greyscale open mode, raw parameters
    int nImageType = -1;   // -1 not given, else a tImageType
    bool bRawParmsGiven = false;
    // The script's Open: its command's operands (origin, sign, open mode,
    // raw parameters), taken from the front by a FITS or camera-raw read.
    std::optional<tScriptOperands> scriptOperands;
};

// How one save is to be done. The command that saves says it, and it
// travels with the save: nothing of it stays on the document afterwards.
struct tSaveRequest {
    // The saved file becomes the document's file (only when the whole
    // image is saved).
    bool bReplace = true;
    // Write the image and its metrics even when unchanged (Save As, Save
    // All, a script's SaveAs).
    bool bWriteAlways = false;
    // Save All: a script's FITS save takes the settings' origin and colour
    // layout, and a JPEG quality may come as the third operand.
    bool bSaveAll = false;
    // The Save As dialog offers no part of the image (a save asked for at
    // the close or before the pixels are released).
    bool bWholeImageOnly = false;
    int nDataToSave = 0;  // 0 whole image, 1 inside the stars mask, 2 outside it
};

// Bytes of memory that a new image may still take: available memory plus
// free swap.
class IMemoryProbe {
public:
    virtual ~IMemoryProbe() = default;
    virtual std::uint64_t AvailableBytes() const = 0;
};

// The system's own probe (available memory and free swap of the machine).
class CSystemMemoryProbe : public IMemoryProbe {
public:
    std::uint64_t AvailableBytes() const override;
};

// The images array of the Groups Manager: one entry per image known to the
// program, each in a group.
class IImagesArray {
public:
    virtual ~IImagesArray() = default;
    // Registers an opened document (sets its m_nImageIndex).
    virtual void AddOpenedImage(CQuenMarkDocModel& doc) = 0;
    // Registers a result in a group (-1: the array chooses one by title).
    virtual void AddNewImage(CQuenMarkDocModel& doc, int nGroup) = 0;
    // The document closes: its entry forgets it.
    virtual void DocClosed(CQuenMarkDocModel& doc) = 0;
    // After a save: other entries of the same file leave their groups.
    virtual void UngroupOtherCopies(CQuenMarkDocModel& doc) = 0;
    // The entry's texts changed (name, path, modified mark).
    virtual void ImageUpdated(int nImageIndex) = 0;
    // The group of an entry, -1 for an index outside the array.
    virtual int GroupOf(int nImageIndex) const = 0;
    // True when the group holds at least nAtLeast images.
    virtual bool GroupHasImages(int nGroup, int nAtLeast) const = 0;
    virtual int FindOrAddGroup(const std::string& strName) = 0;
    virtual void SetImageGroup(int nImageIndex, int nGroup) = 0;
};

// Identifies a record of the operation history; 0 is none.
using tOpnRecId = std::int64_t;

// A record to add to the operation history.
struct tOpnRecSpec {
    int nOpnType = 0;  // tOpnType
    CQuenMarkDocModel* pResult = nullptr;
    CDocLst sources;                       // role 2, in order
    CQuenMarkDocModel* pSecond = nullptr;  // role 3 (reference or calibration frame)
    int nValue = -1;
    int nResultChannel = 0;  // split results: 1 red, 2 green, 3 blue
};

// The application's operation history.
class IOpnHistory {
public:
    virtual ~IOpnHistory() = default;
    virtual tOpnRecId AddRec(const tOpnRecSpec& spec) = 0;
    // The record as the FITS history cards read it; null when unknown.
    virtual const IOpnHistoryRecord* GetRec(tOpnRecId id) const = 0;
    // The documents of the record's source entries (role 2) that are still
    // open, in record order.
    virtual CDocLst SourceDocs(tOpnRecId id) const = 0;
    // The document's path and title changed.
    virtual void UpdateDoc(CQuenMarkDocModel& doc) = 0;
    // The document closes: the history keeps its entries without it.
    virtual void RemoveDoc(CQuenMarkDocModel& doc) = 0;
    // True when a valid Preprocess of source with the frame is recorded.
    virtual bool HasPreprocess(const CQuenMarkDocModel& source, const CQuenMarkDocModel& frame) const = 0;
};

// A queued operation's request for its result image, which the new document
// takes while it sets itself up.
struct tResultRequest {
    int nOpnType = 0;  // tOpnType
    int nValue = -1;   // Register: the reference group
    int nChannel = 0;  // split: 0 red, 1 green, 2 blue
    int nGroup = -1;   // group of the result, -1 its own
    CQuenMarkDocModel* pSourceDoc = nullptr;
    CQuenMarkDocModel* pSecondDoc = nullptr;
    std::unique_ptr<CImageDesc> pImageDesc;
    std::unique_ptr<COpnParms> pOpnParms;
    CDocLst docList;  // Combine and Merge sources
    // The file type of the template the document manager chose for the
    // result; none for a template of another kind.
    std::optional<tImageFileType> templateType;
};

// The views of one document, as the document drives them.
class IDocViews {
public:
    virtual ~IDocViews() = default;
    virtual void UpdateAllViews() = 0;
    // The first view returns to the normal view mode, updates its title and
    // is redrawn without erasing.
    virtual void ResetFirstView() = 0;
    // The first view is redrawn, erasing first when asked.
    virtual void InvalidateFirstView(bool bErase) = 0;
};

// The application as the document's life cycle uses it.
class IDocApp {
public:
    virtual ~IDocApp() = default;

    // Every open document (CollectDocuments without filters).
    virtual CDocLst OpenDocuments() = 0;
    // The current script command's operands; null when no script runs.
    virtual tScriptOperands* ScriptOperands() = 0;
    // Cancel in a script's read-failure question stops the script with 3.
    virtual void SetScriptResult(int nResult) = 0;
    // A document that showed its own failure message clears this, so that
    // no second message follows.
    virtual void ClearReportNewImageFailure() = 0;
    // The "noqmx" switch of the command line.
    virtual bool NoMetrics() const = 0;
    // The main frame is closing (required images may then close).
    virtual bool IsMainFrameClosing() const = 0;
    // Several documents close at once (Close All, the main frame): the
    // save question offers "No to all", remembered here.
    virtual bool IsClosingSeveral() const = 0;
    virtual bool NoToAll() const = 0;
    virtual void SetNoToAll() = 0;
    // Stops the running operation (may ask); true when none runs afterwards.
    virtual bool TerminateOperation() = 0;
    // The Save As dialog with a proposal; the chosen path, none on cancel.
    // The part of the image chosen in the dialog goes into the request.
    virtual std::optional<std::filesystem::path>
    PromptSaveFileName(CQuenMarkDocModel& doc, const std::filesystem::path& proposal, tSaveRequest& request) = 0;
    // The Import Metrics dialog; the chosen .qmx file, none on cancel.
    virtual std::optional<std::filesystem::path> PromptImportMetrics(CQuenMarkDocModel& doc) = 0;
    // The Clear Metrics confirmation; true when the user agreed.
    virtual bool ConfirmClearMetrics(CQuenMarkDocModel& doc) = 0;
    // The pending result request, taken (none when there is none).
    virtual std::unique_ptr<tResultRequest> TakeResultRequest() = 0;
    // The title of a result: base, suffix and number in one text.
    virtual std::string MakeTitle(const tResultRequest& request) = 0;
    // The last document closed: the zoom and crop tools return to rest.
    virtual void ResetMouseTools() = 0;
    // The names of the groups, for the FITS history cards.
    virtual const IGroupNames& GroupNames() const = 0;
};

// Everything a document is given by whoever makes it.
struct tDocServices {
    IAppServices* pApp = nullptr;
    IDocApp* pDocApp = nullptr;
    IImagesArray* pImages = nullptr;
    IOpnHistory* pHistory = nullptr;
    IMemoryProbe* pMemory = nullptr;
};
