#pragma once

#include "documents/DocData.h"
#include "documents/DocServices.h"
#include "imagefiles/FileImage.h"
#include "imagefiles/ImageDataStore.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// The image document without any window: its life cycle from opening a file
// or being set up as an operation's result, through saving, releasing and
// reloading its pixels, to closing. The GUI document wraps one and forwards
// its commands; everything the document needs of the application comes
// through the services it is given (DocServices.h).
//
// Files: a file is read by the handler of its own path's kind (camera-raw
// files through the decoder, every time), and written by the handler of the
// target's kind, made for that write. Every write replaces its target only
// once complete; nothing is ever written to a camera-raw path, nor over
// the file of another open document.
//
// GUI thread only, like the data it extends.
class CQuenMarkDocModel : public CQuenMarkDocData {
public:
    explicit CQuenMarkDocModel(const tDocServices& services);
    ~CQuenMarkDocModel() override;

    IDocViews* m_pViews = nullptr;               // the document's views; none in tests and scripts
    tOpnRecId m_nOpnRec = 0;                     // history record that opened or made the document
    tImageFileType m_nFileType = ImageFileTIFF;  // the document's kind (camera raw counts as FITS once read)
    bool m_bHasFileType = false;                 // a kind has been chosen (opened or set up)

    // ---- Opening ----
    // Opens the file: memory checks, the reading handler by extension, the
    // request's open parameters (the script's operands or the Open dialog's
    // choices), the metrics file, the open type, raw parameters, the header
    // and the history record. With m_bReloading reads released pixels again
    // (a changed file is read afresh; the request is not used). Reports its
    // failures; true when the image was read.
    bool OnOpenDocument(const std::filesystem::path& path, tOpenRequest request);
    // A plain open: the settings' FITS parameters, the file's own type.
    bool OnOpenDocument(const std::filesystem::path& path) { return OnOpenDocument(path, PlainOpenRequest()); }
    tOpenRequest PlainOpenRequest() const;

    // ---- Saving ----
    // File > Save; bWholeImageOnly: should the Save As dialog come, it
    // offers no part of the image.
    void SaveImage(bool bWholeImageOnly = false);
    void OnFileSaveAs();
    // True when the image was written (a failure has been reported).
    bool SaveToDirectory(const std::filesystem::path& path);
    bool SaveAsForScript(const std::filesystem::path& path);
    // Saves under a name (none: the Save As dialog) as the request says.
    bool DoSave(const std::filesystem::path& name, tSaveRequest request);
    // The close-time question; false keeps the document open.
    bool SaveModified();
    // Replaces the header by an edited one; a Bayer image takes its valid
    // raw cards.
    void UpdateFitsHeader(CFITSDesc edited);

    // ---- Result documents ----
    // Takes the pending request and sets the document up as the result;
    // false (after any message) when the result cannot be made.
    bool SetUpResultImage();
    bool ConfirmNewImageSize(const CImageDesc& desc);
    void InheritDisplaySettings();
    void SetResultFitsHeader(int nOpnType, const CQuenMarkDocModel* pSource);
    bool AreImagesCompatible(const CQuenMarkDocModel& other) const;

    // ---- Releasing, reloading, closing ----
    void ReleaseImageData();
    bool ReloadImageData();
    bool EnsureImageData();
    bool CanReleaseImageData() const;  // a readable file backs the pixels
    bool CanCloseFrame();
    // False when a guard kept the document open; true once it is closed
    // (its contents deleted).
    bool OnCloseDocument();
    // Unlinks the document from the others, the images array and the
    // history, and frees what it owns.
    void DeleteContents();
    void ImportMetrics();
    void ClearMetrics();
    // The two toggling commands: Release or Reload Image Data, Import or
    // Clear Metrics.
    void OnFileReleaseImageData();
    void OnFileImportMetrics();
    // The close step for one document: the save question, then the close.
    // True when the document was closed.
    bool DoFileClose();
    bool HasMetrics() const;

    // Refreshes the documents that show this one.
    void UpdatePartnerViews();

    // Whether display levels by percentile (auto-scale), respectively the
    // gamma transfer, apply to the image by its file kind and depth under
    // the settings' per-kind choices.
    bool IsAutoScaled(const tCoreSettings& settings) const;
    bool IsGammaAdjusted(const tCoreSettings& settings) const;

    // The group of the document: its entry's group in the images array;
    // none while it has no entry or its entry is in no group.
    std::optional<int> Group() const;

    // Whether the image data are in memory.
    bool HasImageData() const { return m_pImageData && m_pImageData->m_bDataPresent; }

    const tDocServices& Services() const { return m_Services; }

private:
    friend struct tDocOpenSteps;
    friend struct tResultSetUp;

    // Reading a file runs in phases over one plan: choose the reader and
    // the open parameters, check the memory, read the pixels (no messages,
    // no other document touched), then attach the metrics and the raw state.
    struct tReadPlan;
    bool ReadImageData(const std::filesystem::path& path, std::uint64_t nFileBytes, tOpenRequest request);
    bool ChooseReader(const std::filesystem::path& path, tReadPlan& plan);
    bool CheckReadMemory(const std::filesystem::path& path, std::uint64_t nFileBytes, tReadPlan& plan);
    // The request's script operands or Open dialog raw parameters (a first
    // open of a FITS or camera-raw file only).
    void TakeOpenParameters(tReadPlan& plan);
    // Reads the pixels into the image object (a reload whose file changed
    // shape is read afresh into a new one); the handler that read them, or
    // that failed with its reason.
    std::unique_ptr<CFileImage> ReadPixels(const std::filesystem::path& path, tReadPlan& plan);
    void ReportReadFailure(const std::filesystem::path& path, const tReadPlan& plan, const CFileImage* pHandler);
    // The reload's shape check, the metrics file and the requested image
    // type; false when the image may not open as that type.
    bool AttachMetrics(const std::filesystem::path& path, tReadPlan& plan);
    void ApplyOpenRawState(const std::filesystem::path& path, const tReadPlan& plan);
    // The file kind, the header, the history record and the crop mask.
    void FinishRead(const tReadPlan& plan);
    void EndReadStatus(tReadPlan& plan);
    bool WriteImageData(const std::filesystem::path& path, const tSaveRequest& request);
    // A handler of the file's kind bound to the image object; a writer
    // writes the part of the image nDataToSave names.
    std::unique_ptr<CFileImage> MakeHandler(tImageFileType nType, bool bCameraRaw, const std::filesystem::path& path,
                                            int nDataToSave = 0);
    // Why a path may not be written; empty when it may.
    std::string CheckWritableTarget(const std::filesystem::path& path, const tSaveRequest& request) const;
    void RefreshAfterSave();
    bool WriteMetricsNow(const std::filesystem::path& path);
    void DropMetricsData();
    int Message(const std::string& strText, const std::string& strCaption, unsigned nFlags, unsigned nHelp = 0);
    // The close guard of every way a document closes: while a running script
    // or multi-image operation needs the document (and the main window is
    // not closing) it says so and returns true, and the close is refused.
    bool RefuseCloseWhileRequired();

    tDocServices m_Services;
    std::unique_ptr<CImageDataStore> m_pStore;  // the image object as handlers see it
};

// Cards of a FITS header compared field by field (validity, index, keyword,
// value, comment and its column).
bool SameFITSCards(const CFITSDesc& a, const CFITSDesc& b);

// The Bayer pattern of an image whose first cell moves from oldPos to newPos
// (row, column), seen from the new first cell.
int GetCroppedBayerPattern(const int (&newPos)[2], const int (&oldPos)[2], int nPattern);

// True when a document of the list has a Bayer image.
bool AnyBayerDoc(const CDocLst& docs);
// True when every document of the list has its levels stretched.
bool AllSourcesStretched(const CDocLst& docs);

// The size of an image in units of 2^20 bytes, as the new-image question
// states it.
double NewImageMegabytes(const CImageDesc& desc);

// The file type that writes a path: by its extension (TIFF, JPEG, FITS);
// none for any other name, camera-raw suffixes included.
std::optional<tImageFileType> WriterTypeForPath(const std::filesystem::path& path);

// The name a save by name uses: kept when it is an image file name that the
// image may be saved as (a Bayer image only as FITS); otherwise its file
// name loses its extension (only within the file name) and gets ".fit".
std::filesystem::path SaveNameFor(const std::filesystem::path& name, bool bBayer);
