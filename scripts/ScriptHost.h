#pragma once

#include "platform/AppSeam.h"
#include "platform/OpnTable.h"

#include <functional>
#include <string>
#include <vector>

class CQuenMarkDocData;

// Requests that a script command hands to the GUI thread. The posted ones
// (Open, OpenDir, OpenGroup, Operation) complete later: the GUI appends the
// documents it made to the script's document list and lets the script go
// on. The sent ones complete before SendRequest returns.
enum class tScriptRequest : int {
    Open,       // post: open the file in the text (image type in the argument, -1 none)
    OpenDir,    // post: open every image of the directory in the text (ends in '/')
    OpenGroup,  // post: open the images of the group whose index is the argument
    Operation,  // post: run the operation whose code is the argument on the document
    Close,      // send: close the document
    Release,    // send: release the document's image data
    Reload,     // send: reload the document's image data
    Save,       // send: save the document in place
    SaveAs,     // send: save the document under the path in the text; nonzero on failure
    SaveAll,    // send: save the script's images of group argument (-1 all) into the directory text
};

// Operation codes of tScriptRequest::Operation: tScriptOpnCode.

// Categories of settings that SetPreference 0 returns to their defaults
// (the application's setting categories of the same values).
inline constexpr unsigned ScriptSettingsImageIO = 0x80;
inline constexpr unsigned ScriptSettingsDisplayControl = 0x100;
inline constexpr unsigned ScriptSettingsRawImages = 0x200;
inline constexpr unsigned ScriptSettingsInterpolation = 0x400;

// Box policy values: which message boxes show while a script runs.
inline constexpr unsigned BoxShowSequence = 0x100;
inline constexpr unsigned BoxShowScript = 0x200;

// What the script processor needs of the application. The application
// implements it by forwarding to its GUI thread; the processor calls it from
// the script control thread (and from whatever thread builds a command
// sequence). Tests implement it with a fake.
class IScriptHost {
public:
    virtual ~IScriptHost() = default;

    // Hands a request to the GUI thread and returns at once.
    virtual void PostRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg, const std::string& strText) = 0;
    // Hands a request to the GUI thread and waits until it is done; returns
    // the handler's result (0 success).
    virtual int SendRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg, const std::string& strText) = 0;

    // The program's message box (flags as AppMessageBox); returns the answer.
    virtual int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) = 0;

    // The open documents that hold an image, in the application's order,
    // optionally only those of one group (nGroup -1: every group), without
    // pExclude.
    virtual std::vector<CQuenMarkDocData*> CollectDocuments(const CQuenMarkDocData* pExclude, int nGroup) = 0;

    // Groups of the images array. GetGroupId gives the document's group;
    // FindGroup the group of that exact name or -1; FindOrAddGroup makes
    // the group when there is none of that name.
    virtual int GetGroupId(const CQuenMarkDocData& doc) = 0;
    virtual int FindGroup(const std::string& strName) = 0;
    virtual int FindOrAddGroup(const std::string& strName) = 0;
    virtual std::string GetGroupName(int nGroup) = 0;
    virtual void SetImageGroup(CQuenMarkDocData& doc, int nGroup) = 0;
    virtual int DarkFramesGroup() = 0;
    virtual int FlatFieldsGroup() = 0;

    // The extension of the document's file type without its '.': "tif" for
    // TIFF and camera-raw documents, "jpg" for JPEG, "fit" otherwise.
    virtual std::string DocFileExt(const CQuenMarkDocData& doc) = 0;
    // True when the image data is in memory or could be read back.
    virtual bool EnsureImageData(CQuenMarkDocData& doc) = 0;
    // True when the document's display shows something Capture Display can
    // reproduce: a Bayer image in colour, or any other auto-scaled,
    // gamma-adjusted or in reverse video.
    virtual bool IsDisplayAdjusted(const CQuenMarkDocData& doc) = 0;

    // The user's settings; SetPreference changes them in memory.
    virtual const tCoreSettings& Settings() = 0;
    virtual void ChangeSettings(const tCoreSettings& settings) = 0;
    // Returns the given categories of settings to their defaults.
    virtual void RestoreDefaultSettings(unsigned nCategories) = 0;

    // While set, the running operation can be neither paused nor stopped.
    virtual void SetBulkNoInterrupt(bool bOn) = 0;
    // Which message boxes show while a script runs (BoxShowSequence...).
    virtual void SetBoxPolicy(unsigned nPolicy) = 0;

    // The program-wide counter of generated identifiers: returns its value
    // and increases it.
    virtual int NextScriptIdNumber() = 0;

    // Why the last request (posted or sent) failed, in the words of the
    // program's failure box; empty when no box told it. Taking it empties it.
    virtual std::string TakeRequestFailure() { return {}; }

    // Runs job where the documents live (the GUI thread) and returns true
    // once it has run; false when it was given up (the script is being
    // stopped), in which case it may still be running or never run. A host
    // whose caller already is on that thread runs it at once.
    virtual bool RunOnGuiThread(const std::function<void()>& job)
    {
        job();
        return true;
    }
};
