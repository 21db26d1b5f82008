#pragma once

#include "imagefiles/FileImage.h"
#include "platform/AppSeam.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct CSettingsRec;
class IProfileStore;

// The application's file commands that act on many images at once (Open
// Group, Close All, Save All), the builders of a script's directory and
// group opens, and the small pieces of Execute Script and Set Raw Suffixes,
// all without windows. The application gives them its documents through
// the narrow interfaces below and shows their dialogs and messages.

// An open document as the file commands see it.
class IFileCmdDoc {
public:
    virtual ~IFileCmdDoc() = default;
    // The name in titles and messages (a result's title or the full path).
    virtual std::string Name() const = 0;
    // The file the document was opened from or saved to; empty when none.
    virtual std::string PathName() const = 0;
    virtual tImageFileType FileType() const = 0;
    virtual bool IsCameraRaw() const = 0;
    virtual bool IsBayer() const = 0;
    virtual bool IsModified() const = 0;
    // The running script opened, made or named this document.
    virtual bool HasScriptMark() const = 0;
    virtual bool IsDataPresent() const = 0;
    virtual bool ReloadImageData() = 0;
    virtual void SetSaveOptions(int nAxisOrigin, int nColourLayout, int nJPEGQuality) = 0;
    // Writes the image (and its metrics) under the path.
    virtual void SaveToDirectory(const std::filesystem::path& path) = 0;
};

// What the file commands need of the application.
class IFileCmdApp {
public:
    virtual ~IFileCmdApp() = default;
    // The open documents of a group (-1 every group), dark frames and flat
    // fields included, in the application's order.
    virtual std::vector<IFileCmdDoc*> CollectDocuments(int nGroup) = 0;
    // Whether the document is still open (closing one may close others).
    virtual bool IsOpen(const IFileCmdDoc* pDoc) = 0;
    // The document's close guard (the save question); false keeps it open.
    virtual bool CanClose(IFileCmdDoc& doc) = 0;
    virtual void Close(IFileCmdDoc& doc) = 0;
    // Several documents close at once: the save question offers No to all.
    // Leaving the state clears the remembered No to all too.
    virtual void SetClosingSeveral(bool bOn) = 0;
    // Opens a file as a document; false when it could not be opened.
    virtual bool OpenFile(const std::string& strPath) = 0;
    virtual int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) = 0;
    virtual void SetWorkingDirectory(const std::string& strDir) = 0;
};

// ---- Close All --------------------------------------------------------------

// Closes the open documents of a group (-1 all) one after the other; the
// first that refuses stops the command. Documents that another close took
// with it are passed over. True when every document closed.
bool CloseAllDocuments(IFileCmdApp& app, int nGroup);

// ---- Open Group and the group and directory builders ----------------------

// An image of the images array as the group commands see it.
struct tGroupImage {
    int nGroup = -1;
    bool bLocated = false;
    std::string strPath;  // the stored path
    IFileCmdDoc* pOpenDoc = nullptr;
};

// Opens every located image of the group that has no open document, in
// array order, and shows "No images in this group could be opened" when
// none opened. The number opened.
int OpenGroup(IFileCmdApp& app, const std::vector<tGroupImage>& images, int nGroup);

// One step of a generated sequence: an "Open" command of one quoted path,
// or an open document bound to the identifier as it is.
struct tOpenStep {
    std::string strId;
    std::string strOperand;  // the quoted path; empty for a bound document
    IFileCmdDoc* pBound = nullptr;
    std::vector<std::int32_t> parms;
    std::vector<std::string> extraOperands;
};
struct tOpenSteps {
    std::vector<tOpenStep> steps;
    std::vector<std::string> notes;  // for the script's log
};

// The running script's Open command that asked for a directory.
struct tOpenDirCommand {
    std::vector<std::int32_t> parms;
    std::vector<double> numOperands;
};

// Makes an identifier with a prefix for a document (null: a new one).
using tMakeId = std::function<std::string(const std::string& strPrefix, IFileCmdDoc* pDoc)>;
// The open document of a file, null when none.
using tFindOpenDoc = std::function<IFileCmdDoc*(const std::filesystem::path& path)>;

// The steps that open every image file of a directory (no sub-folders), in
// the directory's order, as the script's Open command asked: parameters
// decide FITS-only, raw-only, copying the numbers and the default raw
// parameters. The directory is listed where it is; the process's current
// directory never changes. A file that is open with unsaved changes is
// bound as its document is, with a note.
tOpenSteps BuildDirectoryOpen(const std::filesystem::path& dir, const tOpenDirCommand& cmd,
                              const tCoreSettings& settings, const tMakeId& makeId, const tFindOpenDoc& findOpenDoc);

// The steps that open every located image of a group, open or not. An open
// document with unsaved changes or without a file is bound as it is, with
// a note.
tOpenSteps BuildGroupOpen(const std::vector<tGroupImage>& images, int nGroup, const tMakeId& makeId);

// ---- Save All ------------------------------------------------------------------

struct tSaveAllRequest {
    std::string strDirectory;  // an existing directory
    bool bCopyElsewhere = false;
    bool bDontOverwrite = false;
    int nAxisOrigin = 0;
    int nColourLayout = 0;
    int nJPEGQuality = 75;
};

// The running script's part in Save All: the current command's parameters
// (consumed) and the lines echoed to its log.
struct tSaveAllScript {
    std::vector<std::int32_t>* pParms = nullptr;
    std::vector<std::string>* pEcho = nullptr;
};

struct tSaveAllResult {
    std::vector<std::filesystem::path> saved;  // the targets written
    std::vector<std::string> skipped;          // why a document was passed over
};

// The file name that Save All gives a document: the last component of its
// name, which keeps a TIFF, JPEG or FITS extension, loses a camera-raw
// suffix and otherwise gets the extension of its type (a Bayer image is
// written as FITS only). Empty when the name leaves no usable file name.
std::string SaveAllFileName(const std::string& strDocName, tImageFileType nType, bool bCameraRaw, bool bBayer,
                            const std::string& strRawSuffixes);

// Saves the open documents of the group (-1 all) into the directory. No
// target is written twice in one run, nor over the file of another open
// document; existing files are kept when asked and read-only ones always.
// The working directory becomes the directory.
tSaveAllResult SaveImagesToDirectory(IFileCmdApp& app, int nGroup, tSaveAllRequest request,
                                     const std::string& strRawSuffixes, tSaveAllScript* pScript);

// ---- Execute Script and Set Raw Suffixes ---------------------------------

struct tScriptFileChoice {
    std::string strTitle = "Open Script File";
    std::string strWildcard = "Script Files (*.txt)|*.txt;*.TXT|All Files (*.*)|*";
    std::string strStartDir;
};
tScriptFileChoice ScriptFileChoice(const std::string& strScriptDir);
// The script directory after a script was chosen: the folder of its path,
// unchanged when the path has none.
std::string ScriptDirAfterChoice(const std::string& strChosen, const std::string& strScriptDir);

// OK of the raw-suffixes editor: the list and its file-dialog patterns go
// into the settings, and the category is saved.
void StoreRawSuffixes(CSettingsRec& settings, IProfileStore& store, const std::string& strSuffixes);
