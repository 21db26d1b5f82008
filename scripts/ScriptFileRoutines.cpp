// The routines that open and save images: Open, OpenGroup, Save, SaveAs and
// SaveAll. Paths are taken from the script's own current directory.
#include "documents/DocData.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/FileTypes.h"
#include "imagedata/Paths.h"
#include "platform/TextPath.h"
#include "scripts/ScriptProcessor.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// Extensions of image formats that this program does not write.
bool IsUnwritableImageExt(std::string strExt)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char holds for non-ASCII bytes on many platforms.
    for (char& c : strExt)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kExts[] = {"png", "gif", "bmp", "webp", "jp2", "j2k", "heic", "heif", "avif", "xisf",
                                        "pnm", "ppm", "pgm", "pbm",  "tga", "exr", "psd",  "ser",  "svg"};
    for (const char* psz : kExts)
        if (strExt == psz)
            return true;
    return false;
}

std::string WithTrailingSlash(std::string strPath)
{
    if (strPath.empty() || strPath.back() != '/')
        strPath += '/';
    return strPath;
}

}  // namespace

std::string CScriptProcessor::RawSuffixes()
{
    return m_host.Settings().strCameraRawSuffixes;
}

// With one result identifier the operand is a file, with none it is a directory whose images are
// all opened. Both passes run the same checks on operands and parameters; validation then ends
// with warnings and notes, while execution posts a request and leaves the command waiting for the
// GUI thread.
bool CScriptProcessor::Open()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    const std::size_t nOps = cmd.m_OperandTexts.size();
    const std::size_t nParms = cmd.m_Parms.size();
    // Four extra operands are accepted only with at least three parameters, because the third one
    // says whether they belong there. ResolveOperands comes last in the chain: it fills m_Operands
    // and m_NumOperands, which the code below reads.
    if (!CheckResultCount(0, 1) || !Error(nOps == 1 || nOps == 5, "Invalid operands") ||
        !Error(nParms < 5, "Unexpected parameters") || !Error(nOps == 1 || nParms > 2, "Unexpected operands") ||
        !ResolveOperands(true, 0x4442, false, true))
        return false;
    const bool bFile = cmd.GetResultIDCount() == 1;
    const std::string& strValue = cmd.m_Operands.front().m_strValue;
    // In the validation pass a failed SetDirectory leaves no directory to
    // take a relative path from; the path is then checked as written.
    const std::string strPath =
        Validating() && !m_bDirValid ? ToForwardSlashes(strValue) : PathToUtf8(ResolvePath(strValue));
    m_strMessage = strPath;
    if (bFile && !Error(IsImageFile(strPath, false, true, RawSuffixes()), "Unsupported file type"))
        return false;

    const std::vector<double>& nums = cmd.m_NumOperands;
    if (nParms > 0 && !Error(cmd.m_Parms[0] < 3, "Invalid FITS axis origin selection"))
        return false;
    if (nParms > 1 && !Error(cmd.m_Parms[1] < 3, "Invalid FITS signed/unsigned selection"))
        return false;
    if (nParms > 2) {
        const int nRaw = cmd.m_Parms[2];
        if (!Error(nRaw < 4, "Invalid 'open raw images' parameter selection"))
            return false;
        // The third parameter decides how many numbers must follow the path: 0 or 1 allows none, 2
        // allows none or four, and 3 demands four. So a value of 3 with the path alone is a
        // mismatch, as is a value of 1 with five operands.
        const bool bFits = nRaw <= 1 ? nums.empty() : nRaw == 2 ? (nums.empty() || nums.size() == 4) : nums.size() == 4;
        if (!Error(bFits, "Mismatch between 3rd parameter value and operands"))
            return false;
        if (!nums.empty()) {
            // The first number selects a Bayer pattern and must be whole, so 2 passes and 2.5
            // fails the floor test; the numbers after it are colour multipliers from 0 to 100000.
            if (!Error(nums[0] >= 0.0 && nums[0] <= 3.0 && std::floor(nums[0]) == nums[0],
                       "Invalid Bayer array operand"))
                return false;
            for (std::size_t i = 1; i < nums.size(); ++i)
                if (!Error(nums[i] >= 0.0 && nums[i] <= 100000.0, "Invalid raw image color multiplier value"))
                    return false;
        }
    }
    if (nParms > 3 && !Error(cmd.m_Parms[3] < 4, "Invalid image type selection"))
        return false;
    // The parameter counts from 1 and the request from 0, with -1 for no type: a parameter of 3 is
    // sent as 2, while 0 or a missing parameter gives -1.
    const int nImageType = nParms > 3 ? cmd.m_Parms[3] - 1 : -1;

    std::error_code ec;
    if (!bFile) {
        // A missing directory is only a warning while validating, so the script can still pass; in
        // the execution pass below it is an error.
        if (Validating()) {
            if (!std::filesystem::is_directory(PathFromUtf8(strPath), ec))
                Warning("Cannot verify that directory \"" + strPath + "\" exists");
            Note("Commands to open all directory images will be inserted here");
            m_strMessage.clear();
            return true;
        }
        // NormalizeDirPath works on a copy, so the error text can still quote the path as it was
        // resolved.
        std::string strDir = strPath;
        if (!Error(NormalizeDirPath(strDir), "Directory \"" + strPath + "\" does not exist"))
            return false;
        m_strMessage = WithTrailingSlash(strDir);
        // The state and the count are set before the post, because the GUI thread may take up the
        // request before PostRequest has returned.
        m_nState = ScriptWaitingGUI;
        m_nPendingRequests = 1;
        m_host.PostRequest(tScriptRequest::OpenDir, nullptr, 0, m_strMessage);
        return true;
    }
    if (Validating()) {
        if (!m_bDirValid)
            Warning("Unable to verify access to file \"" + strPath + "\" due to invalid prior call to SetDirectory()");
        else if (!PathExists(strPath, FileAttrReadOnly))
            Warning("Cannot verify that file \"" + strPath + "\" can be opened for reading");
        // No image is opened in this pass, so the result identifier is bound here without a
        // request being posted.
        BindResultsToScratch();
        return true;
    }
    if (!PathExists(strPath, FileAttrReadOnly)) {
        // Something that is there but is no plain file (a pipe, a device, a
        // folder) is named for what it is, not reported missing.
        std::error_code ecStatus;
        const auto status = std::filesystem::status(PathFromUtf8(strPath), ecStatus);
        const bool bThere = !ecStatus && std::filesystem::exists(status);
        return Error(false, "Image file \"" + strPath + "\" " +
                                (!bThere || std::filesystem::is_regular_file(status) ? "not found"
                                 : std::filesystem::is_directory(status)             ? "is a folder, not a file"
                                                                         : "is not a plain file (a pipe or a device)"));
    }
    m_nState = ScriptWaitingGUI;
    m_nPendingRequests = 1;
    m_host.PostRequest(tScriptRequest::Open, nullptr, nImageType, m_strMessage);
    return true;
}

// The operand is either an image, which stands for the group it is in, or the name of a group. The
// validation pass checks the form of the command and adds a note; the group itself is looked up
// only in execution.
bool CScriptProcessor::OpenGroup()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_OperandTexts.size() == 1, "Invalid operands") ||
        !Error(cmd.m_Parms.empty(), "Unexpected parameter") || !ResolveOperands(true, 0x3, false, false))
        return false;
    if (Validating()) {
        Note("Commands to open all group images will be inserted here");
        return true;
    }
    const COperand& op = cmd.m_Operands.front();
    // An operand that resolved to an image takes precedence over a group of the same name.
    // FindGroup answers -1 for an unknown name, which the check below turns into an error.
    const int nGroup = op.m_pDoc != nullptr ? m_host.GetGroupId(*op.m_pDoc) : m_host.FindGroup(op.m_strValue);
    if (!Error(nGroup >= 0, "Invalid image ID or group name"))
        return false;
    m_nState = ScriptWaitingGUI;
    m_strMessage = std::to_string(nGroup);
    m_nPendingRequests = 1;
    m_host.PostRequest(tScriptRequest::OpenGroup, nullptr, nGroup, m_strMessage);
    return true;
}

// Tells whether writing to the path would replace the file of another open image. The document
// itself is excluded, so it may be saved over its own file. Paths are compared in normal form, so
// "/a/b/../m31.fit" matches "/a/m31.fit"; documents without a path are passed over.
bool CScriptProcessor::IsFileOfOtherOpenDoc(const CQuenMarkDocData& doc, const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    const std::filesystem::path normal = path.lexically_normal();
    for (const CQuenMarkDocData* pOther : m_host.CollectDocuments(&doc, -1))
        if (!pOther->m_PathName.empty() && pOther->m_PathName.lexically_normal() == normal)
            return true;
    return false;
}

// Saves the operands one after another. One that names no image, or whose new file name is taken
// by another open image, is skipped with a message and the loop goes on to the next.
bool CScriptProcessor::Save()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_Parms.empty(), "Unexpected parameters") ||
        !Error(!cmd.m_OperandTexts.empty(), "Missing operand") || !ResolveOperands(false, 0x1111, false, false))
        return false;
    if (Validating())
        return true;
    while (!cmd.m_Operands.empty()) {
        // The operand is copied because the erase on the next line destroys the element at the
        // front.
        const COperand op = cmd.m_Operands.front();
        cmd.m_Operands.erase(cmd.m_Operands.begin());
        if (op.m_pDoc == nullptr) {
            Note("Operand " + op.m_strText + " does not correspond to an open image -- operation skipped");
            continue;
        }
        // SendRequest returns only when the work is done, so there is no posted request to wait
        // for.
        m_nPendingRequests = 0;
        if (!op.m_pDoc->m_PathName.empty()) {
            if (m_host.SendRequest(tScriptRequest::Save, op.m_pDoc, 0, {}) != 0)
                RequestFailed("Save operation failed");
            continue;
        }
        // A document without a file gets one in the script's directory: "sum" with the extension
        // "fit" becomes "sum.fit" there. If the name is itself an absolute path, the path operator
        // drops m_CurrentDir and the file goes where the name says.
        const std::filesystem::path path =
            m_CurrentDir / PathFromUtf8(op.m_pDoc->m_strName + "." + m_host.DocFileExt(*op.m_pDoc));
        const std::string strPath = PathToUtf8(path);
        // A new result never replaces the file of another open image.
        if (IsFileOfOtherOpenDoc(*op.m_pDoc, path)) {
            Warning("Name given to Save corresponds to currently open image; Save operation ignored");
            continue;
        }
        Note("Saving " + op.m_strText + " as " + strPath);
        if (m_host.SendRequest(tScriptRequest::SaveAs, op.m_pDoc, 0, strPath) != 0)
            RequestFailed("SaveAs operation failed");
        m_strMessage.clear();
    }
    return true;
}

// Works out the target path and file type, checks the parameters against that type, and only then
// touches the disk. The second operand may name a file or a directory; in the latter case the file
// name comes from the document.
bool CScriptProcessor::SaveAs()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    const std::size_t nParms = cmd.m_Parms.size();
    if (!CheckResultCount(0, 0) || !Error(cmd.m_OperandTexts.size() == 2, "Invalid operands") ||
        !Error(nParms < 4, "Unexpected parameters") || !ResolveOperands(false, 0x21, false, false))
        return false;
    CQuenMarkDocData* pDoc = cmd.m_Operands[0].m_pDoc;
    if (pDoc == nullptr)
        return true;
    // False while validating and for the scratch document. The document's data is then not
    // consulted and nothing is written, but the checks of the path and the parameters still run.
    const bool bReal = !Validating() && pDoc != m_pScratchDoc.get();
    const bool bRawBayer = bReal && pDoc->m_pImageData && IsBayerImage(pDoc->m_pImageData->m_Desc);
    // A NUL would cut the name short for the system, so that the image and
    // its metrics file could land on one name.
    if (!Error(cmd.m_Operands[1].m_strValue.find('\0') == std::string::npos, "Invalid file name"))
        return false;
    std::string strPath = PathToUtf8(ResolvePath(cmd.m_Operands[1].m_strValue));
    // Puts back a final separator that the resolved path lacks, so that "out/" still counts as a
    // directory: the text after its last slash is then empty and is not mistaken for a file called
    // "out".
    if (const std::string& strText = cmd.m_Operands[1].m_strValue; !strText.empty() &&
                                                                   (strText.back() == '/' || strText.back() == '\\') &&
                                                                   !strPath.empty() && strPath.back() != '/')
        strPath += '/';
    const std::size_t nSlash = strPath.rfind('/');
    const std::string strFileName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    std::string strExt = GetFileExt(strFileName);
    if (IsImageFile(strExt, true, true, RawSuffixes())) {
        // Camera-raw types are treated as FITS for the checks below. For a raw Bayer image the
        // path changes as well: the part up to and including the last dot is kept, so with "cr2"
        // among the raw suffixes "/d/m31.cr2" becomes "/d/m31.fit".
        if (IsRAWExt(strExt, RawSuffixes())) {
            strExt = "fit";
            if (bRawBayer)
                strPath = strPath.substr(0, strPath.rfind('.') + 1) + "fit";
        }
    } else if (!Error(strPath.empty() || strPath.back() == '/' || !IsUnwritableImageExt(strExt),
                      "Unsupported file type")) {
        // A name such as "m31.png" is a file of a format this program does
        // not write, not a folder to save into.
        return false;
    } else if (bReal) {
        // The text names a directory: the file takes the document's own
        // file name (its name may be a whole path).
        std::string strName = pDoc->m_strName;
        if (const std::size_t nNameSlash = strName.rfind('/'); nNameSlash != std::string::npos)
            strName.erase(0, nNameSlash + 1);
        const std::string strNameExt = GetFileExt(strName);
        // A name that already ends in a TIFF, JPEG or FITS extension is kept. A raw suffix is
        // replaced by ".fit", and any other name gets the document's extension added, so "sum" may
        // become "sum.tif".
        if (!IsTIFFExt(strNameExt) && !IsJPEGExt(strNameExt) && !IsFITSExt(strNameExt)) {
            if (IsRAWExt(strNameExt, RawSuffixes()))
                strName = strName.substr(0, strName.rfind('.')) + ".fit";
            else
                strName += "." + m_host.DocFileExt(*pDoc);
        }
        if (!strPath.empty() && strPath.back() != '/')
            strPath += '/';
        strPath += strName;
        // The type is taken again from the finished name, since the parameter checks below depend
        // on it.
        strExt = GetFileExt(strName);
    } else {
        // The document's file name is not used in this case, so TIFF is assumed; it passes the
        // type test, and the JPEG and FITS parameter checks are left out.
        strExt = "tif";
    }
    m_strMessage = strPath;
    const bool bJPEG = IsJPEGExt(strExt);
    const bool bFITS = IsFITSExt(strExt);
    if (!Error(IsTIFFExt(strExt) || bJPEG || bFITS, "Unsupported file type"))
        return false;
    if (nParms > 0) {
        const int nType = cmd.m_Parms[0];
        if (!Error(nType < 3, "Invalid save-type selection"))
            return false;
        // Types 1 (stars only) and 2 (background only) need located stars and an image that is not
        // raw. Failing that, the command gives a warning and returns true without saving.
        if (bReal && (nType == 1 || nType == 2)) {
            if (!pDoc->m_bStarsLocated) {
                Warning("Cannot save " + cmd.m_Operands[0].m_strText + " in " + (nType == 1 ? "stars" : "background") +
                        "-only mode since the stars have not yet been located for this image; operation ignored");
                return true;
            }
            if (bRawBayer) {
                Warning("Cannot save stars-only or background-only of raw images; operation ignored");
                return true;
            }
        }
    }
    // The meaning of the second parameter depends on the file type: for JPEG it is the quality, up
    // to 100, and for FITS the axis origin, 0 to 2. The count is tested first for JPEG, so back()
    // is that second parameter.
    if (nParms >= 2) {
        if (bJPEG) {
            if (!Error(nParms <= 2, "Unexpected parameters for JPEG file") ||
                !Error(cmd.m_Parms.back() <= 100, "Invalid JPEG quality specification"))
                return false;
        } else if (bFITS) {
            if (!Error(cmd.m_Parms[1] < 3, "Invalid FITS axis origin selection") ||
                !Error(nParms < 3 || cmd.m_Parms[2] <= 2, "Invalid FITS color storage scheme selection"))
                return false;
        }
    }
    const std::filesystem::path path = PathFromUtf8(strPath);
    m_strMessage = PathToUtf8(path);
    if (!bReal)
        return true;

    std::error_code ec;
    const std::filesystem::path dir = path.parent_path();
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        // The result of create_directories is not used; what counts is whether the directory is
        // there afterwards, even if something else made it meanwhile.
        if (!Error(std::filesystem::is_directory(dir, ec), "Unable to create directory \"" + PathToUtf8(dir) + "\""))
            return false;
    }
    if (IsFileOfOtherOpenDoc(*pDoc, path)) {
        Warning("Name given to SaveAs corresponds to currently open image; SaveAs operation ignored");
        return true;
    }
    m_nPendingRequests = 0;
    if (m_host.SendRequest(tScriptRequest::SaveAs, pDoc, 0, m_strMessage) != 0)
        RequestFailed("SaveAs operation failed");
    m_strMessage.clear();
    return true;
}

// Sends one request that saves the script's images, or those of one group, into a directory. The
// parameter limits are checked in the validation pass, which returns before any directory is made.
bool CScriptProcessor::SaveAll()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    const std::size_t nParms = cmd.m_Parms.size();
    if (!CheckResultCount(0, 0) || !Error(!cmd.m_OperandTexts.empty(), "Missing operands") ||
        !Error(cmd.m_OperandTexts.size() <= 2, "Invalid operands") || !Error(nParms < 6, "Unexpected parameters") ||
        !ResolveOperands(true, 0x32, false, false))
        return false;
    const std::string strValue = cmd.m_Operands[0].m_strValue;
    if (!Error(!strValue.empty(), "Missing directory name"))
        return false;
    const std::filesystem::path dir = ResolvePath(strValue);
    m_strMessage = PathToUtf8(dir);
    if (Validating()) {
        static const char* const kTexts[] = {"Invalid copy selection", "Invalid FITS axis origin selection",
                                             "Invalid FITS color storage scheme selection",
                                             "Invalid JPEG quality specification", "Invalid overwrite selection"};
        // The highest value allowed for each parameter, in step with kTexts: a fourth parameter of
        // 100 passes and 101 gives the JPEG quality message. The earlier test for fewer than six
        // parameters keeps the index inside both tables.
        static const int kLimits[] = {1, 2, 2, 100, 1};
        for (std::size_t i = 0; i < nParms; ++i)
            if (!Error(cmd.m_Parms[i] <= kLimits[i], kTexts[i]))
                return false;
        m_strMessage.clear();
        return true;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (!Error(std::filesystem::is_directory(dir, ec), "Unable to create directory \"" + m_strMessage + "\""))
            return false;
    }
    std::string strDir = m_strMessage;
    NormalizeDirPath(strDir);
    strDir = WithTrailingSlash(strDir);
    // Stays -1, meaning all groups, unless a second operand names an image or a group.
    int nGroup = -1;
    if (cmd.m_Operands.size() > 1) {
        const COperand& op = cmd.m_Operands[1];
        nGroup = op.m_pDoc != nullptr ? m_host.GetGroupId(*op.m_pDoc) : m_host.FindGroup(op.m_strValue);
        if (!Error(nGroup >= 0, "Invalid image ID or group name"))
            return false;
    }
    m_nPendingRequests = 0;
    // The call returns when the images have been handled, so the message can be cleared right
    // after it; a nonzero result is passed on through RequestFailed.
    if (m_host.SendRequest(tScriptRequest::SaveAll, nullptr, nGroup, strDir) != 0)
        RequestFailed("SaveAll operation failed");
    m_strMessage.clear();
    return true;
}
