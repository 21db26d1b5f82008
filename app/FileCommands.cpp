/*
 * Carries out the commands that work on many files at once: closing, opening and saving the images
 * of a group, opening a folder, and remembering script folders and raw suffixes. Opening has two
 * forms: OpenGroup opens files directly, while BuildDirectoryOpen and BuildGroupOpen only return
 * steps and notes for a script. Documents are reached through IFileCmdApp and IFileCmdDoc or
 * through callbacks. Loops that close or save ask IsOpen before using a pointer from their list,
 * since the list is taken beforehand.
 */
#include "app/FileCommands.h"

#include "app/Settings.h"
#include "documents/DocModel.h"
#include "imagedata/FileTypes.h"
#include "imagedata/Paths.h"
#include "imagedata/Text.h"

#include <algorithm>
#include <locale>
#include <set>
#include <stdexcept>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// "%g" of the C locale.
std::string FormatG(double d)
{
    // The classic locale keeps the decimal point a point whatever the user's language, as the text
    // becomes a script operand. The stream's default of six significant digits applies:
    // 0.123456789 becomes "0.123457".
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << d;
    return out.str();
}

std::string PathText(const fs::path& path)
{
    return path.generic_string();
}

// A path as a comparison key: absolute and without "." and "..", whether
// or not the file exists.
std::string PathKey(const fs::path& path)
{
    // weakly_canonical resolves links in the part of the path that exists, so two routes to one
    // file give the same key. If it fails, the path is only tidied as text, without following
    // links.
    std::error_code ec;
    fs::path key = fs::weakly_canonical(path, ec);
    if (ec)
        key = fs::absolute(path, ec).lexically_normal();
    return key.generic_string();
}

// Binds an open document that cannot be opened again as it is shown: it
// has never been saved, or its file lacks the changes the user sees.
bool MustBind(const IFileCmdDoc& doc)
{
    return doc.PathName().empty() || doc.IsModified();
}

tOpenStep BoundStep(IFileCmdDoc& doc, const tMakeId& makeId, std::vector<std::string>& notes)
{
    tOpenStep step;
    // The document is passed to makeId here, whereas steps that open a file pass null. A bound
    // step has no file operand; pBound stands in its place.
    step.strId = makeId("Img", &doc);
    step.pBound = &doc;
    notes.push_back("Image " + doc.Name() +
                    (doc.PathName().empty() ? " has never been saved" : " has unsaved changes") +
                    ": the open image is used");
    return step;
}

}  // namespace

bool CloseAllDocuments(IFileCmdApp& app, int nGroup)
{
    const std::vector<IFileCmdDoc*> docs = app.CollectDocuments(nGroup);
    // The flag stays set for the whole loop, and a refusal leaves by break, not return, so that it
    // is cleared in that case too.
    app.SetClosingSeveral(true);
    bool bAll = true;
    for (IFileCmdDoc* pDoc : docs) {
        // Closing one document may have closed others of the list.
        if (!app.IsOpen(pDoc))
            continue;
        // A refusal stops the whole command. Documents closed before it stay closed.
        if (!app.CanClose(*pDoc)) {
            bAll = false;
            break;
        }
        app.Close(*pDoc);
    }
    app.SetClosingSeveral(false);
    return bAll;
}

int OpenGroup(IFileCmdApp& app, const std::vector<tGroupImage>& images, int nGroup)
{
    int nOpened = 0;
    for (const tGroupImage& image : images) {
        if (image.nGroup != nGroup || !image.bLocated || image.pOpenDoc)
            continue;
        // One image that fails, even by an exception, never stops the others.
        try {
            if (app.OpenFile(image.strPath))
                ++nOpened;
        } catch (const std::exception&) {
        }
    }
    if (nOpened == 0)
        app.MessageBox("No images in this group could be opened", "Open group images", 0x330);
    return nOpened;
}

tOpenSteps BuildDirectoryOpen(const fs::path& dir, const tOpenDirCommand& cmd, const tCoreSettings& settings,
                              const tMakeId& makeId, const tFindOpenDoc& findOpenDoc)
{
    tOpenSteps result;
    // Missing parameters read as 0, so a short list switches no filter on by accident.
    auto parm = [&cmd](size_t n) { return n < cmd.parms.size() ? cmd.parms[n] : 0; };
    const bool bHasThird = cmd.parms.size() >= 3;
    // The third parameter both filters and selects operands. With parms 0, 0, 3 only raw files
    // pass and bDefaultRaw is set; with 0, 0, 2 only FITS files pass and bDefaultRaw is set too;
    // with 0, 0, 1 only FITS files pass and the default raw operands are not added.
    const bool bFITSOnly = parm(0) > 0 || parm(1) > 0 || (bHasThird && (parm(2) == 1 || parm(2) == 2));
    const bool bRawOnly = bHasThird && parm(2) == 3;
    const bool bCopyNumbers = bHasThird && cmd.numOperands.size() == 4;
    const bool bDefaultRaw = bHasThird && parm(2) >= 2;
    const std::string& strRaw = settings.strCameraRawSuffixes;

    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be read gives an empty result without a note.
    if (ec)
        return result;
    // The steps follow the order of the directory iterator, which the standard leaves unspecified;
    // nothing here sorts them.
    for (const fs::directory_entry& entry : it) {
        std::error_code ecEntry;
        // With the error code passed in, an entry whose type cannot be read counts as not regular
        // and is skipped instead of throwing.
        if (!entry.is_regular_file(ecEntry))
            continue;
        const std::string strName = entry.path().filename().string();
        if (!IsImageFile(strName, false, true, strRaw))
            continue;
        const std::string strExt = GetFileExt(strName);
        const bool bFITS = IsFITSExt(strExt);
        const bool bRaw = IsRAWExt(strExt, strRaw);
        if ((bFITSOnly && !bFITS) || (bRawOnly && !bRaw))
            continue;

        if (findOpenDoc) {
            IFileCmdDoc* pOpen = findOpenDoc(entry.path());
            // An open document without unsaved changes is not bound: its file holds what the user
            // sees, so it gets an ordinary step by path.
            if (pOpen && MustBind(*pOpen)) {
                result.steps.push_back(BoundStep(*pOpen, makeId, result.notes));
                continue;
            }
        }
        const std::optional<std::string> quoted = QuoteString(PathText(entry.path()));
        if (!quoted) {
            result.notes.push_back("File " + PathText(entry.path()) + " cannot be named in a script: skipped");
            continue;
        }
        tOpenStep step;
        step.strId = makeId("Img", nullptr);
        step.strOperand = *quoted;
        // TIFF and JPEG files get a step with the path alone. The command's parameters and the
        // extra operands go only to FITS and raw files.
        if (bFITS || bRaw) {
            step.parms = cmd.parms;
            // Four numbers given with the command take precedence over the settings. Any other
            // count is ignored, and the settings are used if bDefaultRaw is set.
            if (bCopyNumbers) {
                for (double d : cmd.numOperands)
                    step.extraOperands.push_back(FormatG(d));
            } else if (bDefaultRaw) {
                // The order matters, as the operands are told apart by position: the Bayer value,
                // then the red, green and blue multipliers. Values 1, 2, 1 and 1.5 become "1",
                // "2", "1" and "1.5".
                for (double d : {static_cast<double>(settings.nBayerArray), settings.dCameraMultR,
                                 settings.dCameraMultG, settings.dCameraMultB})
                    step.extraOperands.push_back(FormatG(d));
            }
        }
        result.steps.push_back(std::move(step));
    }
    return result;
}

tOpenSteps BuildGroupOpen(const std::vector<tGroupImage>& images, int nGroup, const tMakeId& makeId)
{
    tOpenSteps result;
    for (const tGroupImage& image : images) {
        if (image.nGroup != nGroup || !image.bLocated)
            continue;
        if (image.pOpenDoc && MustBind(*image.pOpenDoc)) {
            result.steps.push_back(BoundStep(*image.pOpenDoc, makeId, result.notes));
            continue;
        }
        // An open document's own path wins over the one stored with the group. It cannot be empty
        // here, because MustBind has already caught documents without a path.
        const std::string strPath = image.pOpenDoc ? image.pOpenDoc->PathName() : image.strPath;
        const std::optional<std::string> quoted = QuoteString(strPath);
        if (!quoted || strPath.empty()) {
            result.notes.push_back("Image " + strPath + " cannot be named in a script: skipped");
            continue;
        }
        tOpenStep step;
        step.strId = makeId("Img", nullptr);
        step.strOperand = *quoted;
        result.steps.push_back(std::move(step));
    }
    return result;
}

std::string SaveAllFileName(const std::string& strDocName, tImageFileType nType, bool bCameraRaw, bool bBayer,
                            const std::string& strRawSuffixes)
{
    // Only the name's last component: a name that holds a path (the full
    // path of an opened file, or a title with a '/') never reaches outside
    // the directory.
    std::string strName = ToForwardSlashes(strDocName);
    strName = strName.substr(strName.find_last_of('/') == std::string::npos ? 0 : strName.find_last_of('/') + 1);
    // The path was cut off first, so blanks around the last component go too. A name ending in "/"
    // leaves nothing, and the empty result tells the caller to skip the image.
    strName = std::string(TrimBlanks(strName));
    if (strName.empty() || strName == "." || strName == "..")
        return {};
    const std::string strExt = GetFileExt(strName);
    // An extension that is already TIFF, JPEG or FITS is kept even if nType says otherwise:
    // "M31.tif" with type JPEG stays "M31.tif" at this point.
    const bool bImageExt = !strExt.empty() && (IsTIFFExt(strExt) || IsJPEGExt(strExt) || IsFITSExt(strExt));
    if (!bImageExt) {
        // Only a raw suffix is replaced; other endings count as part of the name. If cr2 is a raw
        // suffix, "IMG_1.cr2" of a camera raw image becomes "IMG_1.tif", while a TIFF named
        // "M31.v2" becomes "M31.v2.tif".
        if (IsRAWExt(strExt, strRawSuffixes))
            strName.erase(strName.size() - strExt.size() - 1);
        if (strName.empty())
            return {};
        if (bCameraRaw || nType == ImageFileTIFF)
            strName += ".tif";
        else if (nType == ImageFileJPEG)
            strName += ".jpg";
        else
            strName += ".fit";
    }
    // The document writes a Bayer image as FITS only: the name it will use.
    return SaveNameFor(strName, bBayer).generic_string();
}

tSaveAllResult SaveImagesToDirectory(IFileCmdApp& app, int nGroup, tSaveAllRequest request,
                                     const std::string& strRawSuffixes, tSaveAllScript* pScript)
{
    tSaveAllResult result;
    const std::vector<IFileCmdDoc*> docs = app.CollectDocuments(nGroup);
    const bool bScript = pScript != nullptr;
    if (bScript) {
        request.bCopyElsewhere = false;
        // For a script the parameters override the request and are taken out of the caller's
        // vector as they are read. Of five values, 1, a, b, c, 1, the last sets bDontOverwrite and
        // the first bCopyElsewhere, which leaves a, b, c. With four values there is no overwrite
        // flag, and the first is still taken off.
        if (pScript->pParms) {
            std::vector<std::int32_t>& parms = *pScript->pParms;
            if (parms.size() == 5) {
                request.bDontOverwrite = parms.back() == 1;
                parms.pop_back();
            } else {
                request.bDontOverwrite = false;
            }
            if (!parms.empty()) {
                request.bCopyElsewhere = parms.front() == 1;
                parms.erase(parms.begin());
            }
        } else {
            request.bDontOverwrite = false;
        }
    }
    auto echo = [pScript](const std::string& strLine) {
        if (pScript && pScript->pEcho)
            pScript->pEcho->push_back(strLine);
    };

    // Files of the open documents, which no other document may overwrite.
    std::vector<std::pair<std::string, const IFileCmdDoc*>> openFiles;
    // All open documents are looked at here, not just those of nGroup, since a target may be the
    // file of an image in another group. The keys are taken once, before anything is saved.
    for (const IFileCmdDoc* pDoc : app.CollectDocuments(-1))
        if (!pDoc->PathName().empty())
            openFiles.emplace_back(PathKey(pDoc->PathName()), pDoc);

    std::set<std::string> targets;
    const fs::path dir(request.strDirectory);
    for (IFileCmdDoc* pDoc : docs) {
        if (!app.IsOpen(pDoc))
            continue;
        IFileCmdDoc& doc = *pDoc;
        if (bScript && !doc.HasScriptMark())
            continue;
        // Unless copies are wanted, only images that have never been saved are written. The others
        // are passed over without an entry in result.skipped.
        if (!request.bCopyElsewhere && !doc.PathName().empty())
            continue;
        const std::string strFile =
            SaveAllFileName(doc.Name(), doc.FileType(), doc.IsCameraRaw(), doc.IsBayer(), strRawSuffixes);
        if (strFile.empty()) {
            result.skipped.push_back(doc.Name() + ": no file name can be made from the image's name");
            continue;
        }
        const fs::path target = dir / strFile;
        const std::string strKey = PathKey(target);
        // Names are cut to their last component, so "a/M31.tif" and "b/M31.tif" lead to the same
        // target. The first is saved and the second reported, as it would otherwise replace the
        // first.
        if (targets.count(strKey)) {
            result.skipped.push_back(doc.Name() + ": another image was saved as " + PathText(target));
            continue;
        }
        // A document may write over its own file, which is why the comparison leaves out pDoc.
        const bool bOthersFile = std::any_of(openFiles.begin(), openFiles.end(),
                                             [&](const auto& f) { return f.first == strKey && f.second != pDoc; });
        if (bOthersFile) {
            result.skipped.push_back(doc.Name() + ": " + PathText(target) + " is the file of another open image");
            continue;
        }
        std::error_code ec;
        if (fs::exists(target, ec) && (request.bDontOverwrite || !PathExists(PathText(target), FileAttrHidden)))
            continue;
        if (!doc.IsDataPresent()) {
            // Released pixels must be back in memory before saving. If they cannot be reloaded,
            // this image is left out and the loop goes on.
            if (!doc.ReloadImageData())
                continue;
            echo("Image data for " + doc.Name() + " reloaded");
        }
        // A script run leaves the document's save options alone; the values in the request are
        // used only outside scripts.
        if (!bScript)
            doc.SetSaveOptions(request.nAxisOrigin, request.nColourLayout, request.nJPEGQuality);
        // The name is claimed only now, so a document passed over above does not block a later one
        // that leads to the same file.
        targets.insert(strKey);
        doc.SaveToDirectory(target);
        result.saved.push_back(target);
        echo("Image " + doc.Name() + " saved");
    }
    // The folder becomes the working directory even when no image was saved.
    app.SetWorkingDirectory(request.strDirectory);
    return result;
}

tScriptFileChoice ScriptFileChoice(const std::string& strScriptDir)
{
    tScriptFileChoice choice;
    choice.strStartDir = strScriptDir;
    return choice;
}

std::string ScriptDirAfterChoice(const std::string& strChosen, const std::string& strScriptDir)
{
    const std::string strPath = ToForwardSlashes(strChosen);
    const size_t nSlash = strPath.find_last_of('/');
    // The three cases: "/home/x/run.txt" gives "/home/x", "/run.txt" gives "/" instead of an empty
    // string, and a bare "run.txt" keeps the previous folder.
    if (nSlash == std::string::npos || nSlash == 0)
        return nSlash == 0 ? "/" : strScriptDir;
    return strPath.substr(0, nSlash);
}

void StoreRawSuffixes(CSettingsRec& settings, IProfileStore& store, const std::string& strSuffixes)
{
    settings.strCameraRawSuffixes = strSuffixes;
    // The file patterns are derived from the suffixes, so both must change together, and before
    // SaveSettings reads the record.
    settings.strRawFilePatterns = MakeRawFilePatterns(strSuffixes);
    SaveSettings(store, settings, SettingsRawSuffixes);
    store.Flush();
}
