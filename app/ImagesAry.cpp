/*
 * Keeps the list of images, open or closed, and the groups they belong to, loads and saves the
 * groups as a file, and numbers the titles of results. Images and groups are addressed by index;
 * the methods here append but do not erase, so an index stays valid. An open entry takes path and
 * name from its document, a closed one from its own strings; AddOpenedImage and DocClosed switch
 * between the two. m_mutex guards both lists: methods ending in Locked expect it to be held, while
 * reports and observer calls come after its release.
 */
#include "app/ImagesAry.h"

#include "imagedata/FileTypes.h"
#include "imagedata/Paths.h"
#include "imagedata/ImageData.h"
#include "platform/OpnTable.h"
#include "platform/SafeFileWriter.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string NormaliseImagePath(const std::string& strPath)
{
    if (strPath.empty())
        return strPath;
    // Works on the text alone, without asking the file system: "a/./b/../c.tif" becomes "a/c.tif",
    // and a symbolic link is not followed.
    return fs::path(strPath).lexically_normal().generic_string();
}

// While a document is attached it supplies path and name, so the stored copies are emptied rather
// than left to go stale; DocClosed fills them again.
void CImageInfo::SetDoc(IGroupedDocument* pDocument)
{
    pDoc = pDocument;
    strPath.clear();
    strTitle.clear();
}

void CImageInfo::SetTitleFromPath()
{
    strTitle = GetTitleFromPath(strPath, true);
}

namespace {

// Reads a plain file whole. A pipe, a folder or a device in its place is not
// read (opening does not wait for a writer to come); false then, and when
// the file cannot be read.
bool ReadPlainFile(const std::string& strPath, std::string& bytes)
{
    const int nFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (nFd < 0)
        return false;
    struct stat st {};
    bool bOk = ::fstat(nFd, &st) == 0 && S_ISREG(st.st_mode);
    if (bOk) {
        ::fcntl(nFd, F_SETFL, ::fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(nFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // 0 is the end of the file and counts as success; a negative value is a failure, and
            // bytes may then hold part of the file.
            if (n <= 0) {
                bOk = n == 0;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(nFd);
    return bOk;
}

}  // namespace

CImagesAry::CImagesAry(std::function<void(const std::string&)> report) : m_report(std::move(report)) {}

void CImagesAry::SetObserver(IGroupsObserver* pObserver)
{
    std::lock_guard lock(m_mutex);
    m_pObserver = pObserver;
}

// The pointer is copied under the lock and used after it, so the observer can call back into the
// array, for example to read the changed image.
void CImagesAry::Notify(int nImage, tGroupsUpdate kind)
{
    IGroupsObserver* pObserver;
    {
        std::lock_guard lock(m_mutex);
        pObserver = m_pObserver;
    }
    if (pObserver)
        pObserver->ImageUpdated(nImage, kind);
}

// Expects m_mutex to be held and m_groups to be empty: the two then get indexes 0 and 1, ahead of
// the groups from the file.
void CImagesAry::AddBuiltInGroups()
{
    m_groups.push_back({true, GroupActive, "Dark frames"});
    m_groups.push_back({true, GroupActive, "Flat fields"});
}

int CImagesAry::ReadGroupsFile(const std::string& strPath)
{
    std::string bytes;
    bool bRead = false;
    bool bNotFile = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_groups.empty())
            AddBuiltInGroups();
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is missing counts as
        // there; reading it then fails, and later saves leave it alone.
        if (!strPath.empty() && fs::exists(fs::symlink_status(strPath, ec))) {
            bNotFile = !ReadPlainFile(strPath, bytes);
            bRead = !bNotFile;
            // A file that is there but cannot be read must not be replaced
            // by what this run knows.
            m_bKeepOldFile = !bRead;
            m_bNoWrite = bNotFile;
        }
    }
    if (bNotFile) {
        if (m_report)
            m_report("The groups file \"" + strPath +
                     "\" is not a readable plain file; the groups of this run are not kept.");
        return 1;
    }
    if (!bRead)
        return 1;

    const tGroupsFileContents contents = ParseGroupsFile(bytes);
    {
        std::lock_guard lock(m_mutex);
        // Groups in the file are counted from 0 and shifted past those already here: with just the
        // two built-in groups nFirst is 2, so group 1 of the file becomes index 3.
        const int nFirst = static_cast<int>(m_groups.size());
        for (const tGroupsFileGroup& group : contents.groups)
            m_groups.push_back({false, group.nState, group.strName});
        for (const tGroupsFileImage& image : contents.images) {
            CImageInfo info;
            info.nGroup = image.nGroup < 0 ? kFlatFieldGroup : nFirst + image.nGroup;
            info.strPath = image.strPath;
            info.nLocated = PathExists(image.strPath, FileAttrReadOnly) ? 1 : 0;
            info.SetTitleFromPath();
            m_images.push_back(std::move(info));
        }
        // What was parsed from a damaged file is still used in this run; the flag makes the next
        // save copy the old file to .bak before replacing it.
        m_bKeepOldFile = contents.nCorruptLine.has_value();
    }
    if (contents.nCorruptLine) {
        if (m_report)
            m_report(GroupsFileCorruptMessage(*contents.nCorruptLine));
        return 0;
    }
    return 1;
}

bool CImagesAry::WriteGroupsFile(const std::string& strPath)
{
    std::vector<tGroupsFileGroup> groups;
    std::vector<std::vector<std::string>> paths;
    bool bKeepOld;
    {
        std::lock_guard lock(m_mutex);
        if (m_images.empty())
            return true;
        // Each group's images, in the array's order, from one pass over it.
        std::vector<std::vector<const CImageInfo*>> byGroup(m_groups.size());
        for (const CImageInfo& info : m_images)
            if (info.nGroup >= 0 && static_cast<size_t>(info.nGroup) < m_groups.size())
                byGroup[static_cast<size_t>(info.nGroup)].push_back(&info);
        for (size_t g = 0; g < m_groups.size(); ++g) {
            const CGroup& group = m_groups[g];
            if (group.bBuiltIn)
                continue;
            std::vector<std::string> members;
            for (const CImageInfo* pInfo : byGroup[g]) {
                const std::string strImage = pInfo->pDoc ? pInfo->pDoc->GroupPath() : pInfo->strPath;
                if (!strImage.empty() && FitsOnOneLine(strImage))
                    members.push_back(strImage);
            }
            // A group needs two members with writable paths: of three images, one without a path
            // still leaves two, but of two images it leaves one and the group is skipped. A
            // deleted group has no images and drops out here too.
            if (members.size() < 2 || !FitsOnOneLine(group.strName))
                continue;
            groups.push_back({group.nState, group.strName});
            paths.push_back(std::move(members));
        }
        bKeepOld = m_bKeepOldFile;
        if (m_bNoWrite)
            return false;  // said when it was read
    }
    if (strPath.empty())
        return false;

    const std::string bytes = FormatGroupsFile(groups, paths);
    std::error_code ec;
    // A failed copy ends the save, since replacing the file would destroy the one record of what
    // could not be parsed.
    if (bKeepOld && fs::exists(strPath, ec)) {
        fs::copy_file(strPath, strPath + ".bak", fs::copy_options::overwrite_existing, ec);
        if (ec) {
            if (m_report)
                m_report("Unable to write QuenMark.ini file");
            return false;
        }
    }
    CSafeFileWriter writer(strPath);
    if (!writer.IsOpen() || !writer.Write(bytes.data(), bytes.size()) || !writer.Commit()) {
        if (m_report)
            m_report("Unable to write QuenMark.ini file");
        return false;
    }
    std::lock_guard lock(m_mutex);
    // Cleared once the save has succeeded: the file is now this run's own, and another copy would
    // overwrite the .bak of the damaged one.
    m_bKeepOldFile = false;
    return true;
}

// An empty name is refused because deleted groups keep their slot under one. Of two groups with
// the same name, the lower index is returned.
int CImagesAry::FindGroupLocked(const std::string& strName) const
{
    if (strName.empty())
        return -1;
    for (size_t g = 0; g < m_groups.size(); ++g) {
        if (m_groups[g].strName == strName)
            return static_cast<int>(g);
    }
    return -1;
}

int CImagesAry::FindGroup(const std::string& strName) const
{
    std::lock_guard lock(m_mutex);
    return FindGroupLocked(strName);
}

bool CImagesAry::GroupHasImagesLocked(int nGroup, bool bOnlyOpen, bool bAtLeastTwo) const
{
    int nFound = 0;
    for (const CImageInfo& info : m_images) {
        if (info.nGroup == nGroup && (!bOnlyOpen || info.pDoc != nullptr)) {
            if (++nFound >= (bAtLeastTwo ? 2 : 1))
                return true;
        }
    }
    return false;
}

bool CImagesAry::GroupHasImages(int nGroup, bool bOnlyOpen, bool bAtLeastTwo) const
{
    std::lock_guard lock(m_mutex);
    return GroupHasImagesLocked(nGroup, bOnlyOpen, bAtLeastTwo);
}

// Tries the name, then name[2], name[3] and so on, and takes the first that is new or has no
// images. With M31 in use and M31[2] empty it returns the latter; with both in use and no third it
// appends M31[3]. The caller's lock covers search and append, so two threads cannot add the same
// name.
int CImagesAry::FindOrAddGroupLocked(const std::string& strName)
{
    if (strName.empty() || !FitsOnOneLine(strName))
        return -1;
    for (int n = 1;; ++n) {
        const std::string strTry = n == 1 ? strName : strName + "[" + std::to_string(n) + "]";
        const int nGroup = FindGroupLocked(strTry);
        if (nGroup < 0) {
            m_groups.push_back({false, GroupSession, strTry});
            return static_cast<int>(m_groups.size()) - 1;
        }
        if (!GroupHasImagesLocked(nGroup, false, false))
            return nGroup;
    }
}

int CImagesAry::FindOrAddGroup(const std::string& strName)
{
    std::lock_guard lock(m_mutex);
    return FindOrAddGroupLocked(strName);
}

bool CImagesAry::RenameGroup(int nGroup, const std::string& strName)
{
    // WriteGroupsFile leaves out a group whose name does not fit on one line, so such a name is
    // refused here.
    if (!FitsOnOneLine(strName))
        return false;
    std::lock_guard lock(m_mutex);
    if (nGroup < 0 || nGroup >= static_cast<int>(m_groups.size()))
        return false;
    m_groups[nGroup].strName = strName;
    return true;
}

void CImagesAry::SetGroupState(int nGroup, int nState)
{
    std::lock_guard lock(m_mutex);
    if (nGroup >= 0 && nGroup < static_cast<int>(m_groups.size()))
        m_groups[nGroup].nState = nState;
}

// The slot stays, as erasing it would shift the indexes that images and callers hold; the empty
// name hides it from FindGroup. Its images become ungrouped (-1) but remain in the array.
void CImagesAry::DeleteGroup(int nGroup)
{
    std::lock_guard lock(m_mutex);
    if (nGroup < 0 || nGroup >= static_cast<int>(m_groups.size()))
        return;
    m_groups[nGroup].strName.clear();
    for (CImageInfo& info : m_images) {
        if (info.nGroup == nGroup)
            info.nGroup = -1;
    }
}

int CImagesAry::FindImageOfDocLocked(const IGroupedDocument* pDoc) const
{
    // Closed images have a null pDoc, so without this test a null argument would find the first of
    // them.
    if (pDoc == nullptr)
        return -1;
    for (size_t i = 0; i < m_images.size(); ++i) {
        if (m_images[i].pDoc == pDoc)
            return static_cast<int>(i);
    }
    return -1;
}

int CImagesAry::FindImageOfDoc(const IGroupedDocument* pDoc) const
{
    std::lock_guard lock(m_mutex);
    return FindImageOfDocLocked(pDoc);
}

// Looks at closed images that belong to a group. Paths are compared after textual normalising,
// titles exactly as stored, and the first match counts.
int CImagesAry::FindGroupedImage(const std::string& strText, bool bByPath) const
{
    const std::string strWanted = bByPath ? NormaliseImagePath(strText) : strText;
    if (strWanted.empty())
        return -1;
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_images.size(); ++i) {
        const CImageInfo& info = m_images[i];
        if (info.nGroup < 0 || info.pDoc != nullptr)
            continue;
        if ((bByPath ? NormaliseImagePath(info.strPath) : info.strTitle) == strWanted)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

// The path as the file system resolves it: symbolic links followed and the
// result in normal form; a part that does not exist (yet) is kept as
// written, normalised. The comparison of two such paths is exact, so two
// files whose names differ only in case stay two files.
std::string CanonicalImagePath(const std::string& strPath)
{
    if (strPath.empty())
        return strPath;
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::path(strPath), ec);
    if (ec)
        return NormaliseImagePath(strPath);
    return canonical.generic_string();
}

}  // namespace

// Unlike FindGroupedImage this includes open images, by their document's path, and follows links,
// so a link and its target match. Group changes made during the comparison are not seen.
int CImagesAry::GetGroupOfPath(const std::string& strPath) const
{
    const std::string strWanted = CanonicalImagePath(strPath);
    if (strWanted.empty())
        return -1;
    // The entries are copied out first: resolving paths asks the file system,
    // which is not done while other threads wait for the array.
    std::vector<std::pair<std::string, int>> grouped;
    {
        std::lock_guard lock(m_mutex);
        for (const CImageInfo& info : m_images)
            if (info.nGroup >= 0)
                grouped.emplace_back(info.pDoc ? info.pDoc->GroupPath() : info.strPath, info.nGroup);
    }
    for (const auto& [strImage, nGroup] : grouped)
        if (CanonicalImagePath(strImage) == strWanted)
            return nGroup;
    return -1;
}

// An open image is asked for its current name, not the stored one, and without a path it gives
// that name even when the full path is wanted.
std::string CImagesAry::GetImageText(int nImage, bool bFullPath) const
{
    std::lock_guard lock(m_mutex);
    if (nImage < 0 || nImage >= static_cast<int>(m_images.size()))
        return {};
    const CImageInfo& info = m_images[nImage];
    if (info.pDoc == nullptr)
        return bFullPath ? info.strPath : info.strTitle;
    if (bFullPath) {
        const std::string strPath = info.pDoc->GroupPath();
        return strPath.empty() ? info.pDoc->GroupName() : strPath;
    }
    return GetTitleFromPath(info.pDoc->GroupName(), true);
}

// A negative nGroup asks for a group named after the document; since that group is new or empty,
// the image does not join others. A name that cannot be used leaves it ungrouped.
void CImagesAry::AddNewImage(IGroupedDocument& doc, int nGroup)
{
    int nImage;
    {
        std::lock_guard lock(m_mutex);
        if (nGroup < 0)
            nGroup = FindOrAddGroupLocked(doc.GroupName());
        CImageInfo info;
        info.nGroup = nGroup;
        info.pDoc = &doc;
        m_images.push_back(std::move(info));
        nImage = static_cast<int>(m_images.size()) - 1;
    }
    // Set before the observer is told, so an observer that asks the document already gets the
    // index; DocClosed relies on it later.
    doc.SetImageIndex(nImage);
    Notify(nImage, GroupsUpdateNew);
}

// Reattaches the document to the closed, grouped entry with the same path, so the image gets back
// its index and, if normal, its group; otherwise a new entry is appended. An empty path matches
// nothing and gives a new entry.
void CImagesAry::AddOpenedImage(IGroupedDocument& doc)
{
    if (FindImageOfDoc(&doc) >= 0)
        return;
    const int nType = doc.GroupImageType();
    const int nFound = FindGroupedImage(doc.GroupPath(), true);
    int nImage;
    tGroupsUpdate kind;
    {
        std::lock_guard lock(m_mutex);
        const int nCalibrationGroup = nType == ImgDarkFrame ? kDarkFrameGroup : kFlatFieldGroup;
        if (nFound < 0) {
            CImageInfo info;
            info.nGroup =
                nType != ImgNormal ? nCalibrationGroup : FindOrAddGroupLocked(GetTitleFromPath(doc.GroupName(), false));
            info.pDoc = &doc;
            m_images.push_back(std::move(info));
            nImage = static_cast<int>(m_images.size()) - 1;
            kind = GroupsUpdateNew;
        } else {
            nImage = nFound;
            m_images[nImage].SetDoc(&doc);
            if (nType != ImgNormal)
                m_images[nImage].nGroup = nCalibrationGroup;
            kind = nType != ImgNormal ? GroupsUpdateGroup : GroupsUpdateOpened;
        }
    }
    doc.SetImageIndex(nImage);
    Notify(nImage, kind);
}

void CImagesAry::DocClosed(IGroupedDocument* pDoc)
{
    if (pDoc == nullptr || pDoc->ImageIndex() < 0)
        return;
    const int nImage = pDoc->ImageIndex();
    {
        std::lock_guard lock(m_mutex);
        // The document's index counts if the entry still points to this document. A second call
        // for the same document ends here, because the first one cleared pDoc.
        if (nImage >= static_cast<int>(m_images.size()) || m_images[nImage].pDoc != pDoc)
            return;
        CImageInfo& info = m_images[nImage];
        info.strPath = pDoc->GroupPath();
        // The group is kept for a normal image with a path that has a usable metrics file, or else
        // neither a group offset nor a partial crop mask. An offset without a usable metrics file,
        // for example, ungroups it.
        const bool bFindable = pDoc->MetricsFileUsable() || (!pDoc->HasGroupOffset() && pDoc->CropMaskIsWhole());
        if (info.strPath.empty() || !bFindable || pDoc->GroupImageType() != ImgNormal)
            info.nGroup = -1;
        info.SetTitleFromPath();
        info.pDoc = nullptr;
    }
    Notify(nImage, GroupsUpdateClosed);
}

// Closed entries with the document's path lose their group but stay in the array; open ones, the
// document's own among them, are left alone.
void CImagesAry::UngroupOtherCopies(const IGroupedDocument& doc)
{
    const std::string strPath = NormaliseImagePath(doc.GroupPath());
    if (strPath.empty())
        return;
    std::lock_guard lock(m_mutex);
    for (CImageInfo& info : m_images) {
        if (info.pDoc == nullptr && NormaliseImagePath(info.strPath) == strPath)
            info.nGroup = -1;
    }
}

// Makes the same change as SetImageGroup but without telling the observer; -1 ungroups the image.
void CImagesAry::MoveImageToGroup(int nImage, int nGroup)
{
    std::lock_guard lock(m_mutex);
    if (nImage >= 0 && nImage < static_cast<int>(m_images.size()) && nGroup >= -1 &&
        nGroup < static_cast<int>(m_groups.size()))
        m_images[nImage].nGroup = nGroup;
}

void CImagesAry::SetImageGroup(int nImage, int nGroup)
{
    {
        std::lock_guard lock(m_mutex);
        if (nImage < 0 || nImage >= static_cast<int>(m_images.size()) || nGroup < -1 ||
            nGroup >= static_cast<int>(m_groups.size()))
            return;
        m_images[nImage].nGroup = nGroup;
    }
    Notify(nImage, GroupsUpdateGroup);
}

void CImagesAry::SetLocated(int nImage, bool bLocated)
{
    std::lock_guard lock(m_mutex);
    if (nImage >= 0 && nImage < static_cast<int>(m_images.size()))
        m_images[nImage].nLocated = bLocated ? 1 : 0;
}

// Refused for an open image, whose path comes from its document.
void CImagesAry::SetFoundPath(int nImage, const std::string& strPath)
{
    std::lock_guard lock(m_mutex);
    if (nImage < 0 || nImage >= static_cast<int>(m_images.size()) || m_images[nImage].pDoc != nullptr)
        return;
    m_images[nImage].strPath = strPath;
    m_images[nImage].SetTitleFromPath();
    m_images[nImage].nLocated = 1;
}

void CImagesAry::SetImageTitle(int nImage, const std::string& strTitle)
{
    std::lock_guard lock(m_mutex);
    if (nImage >= 0 && nImage < static_cast<int>(m_images.size()))
        m_images[nImage].strTitle = strTitle;
}

void CImagesAry::SetImageTitleAndTell(int nImage, const std::string& strTitle)
{
    {
        std::lock_guard lock(m_mutex);
        if (nImage < 0 || nImage >= static_cast<int>(m_images.size()) || m_images[nImage].strTitle == strTitle)
            return;
        m_images[nImage].strTitle = strTitle;
    }
    Notify(nImage, GroupsUpdateText);
}

// A copy, so the caller can go through it without the lock while the array changes; its pDoc
// pointers still lead to the live documents.
std::vector<CImageInfo> CImagesAry::Images() const
{
    std::lock_guard lock(m_mutex);
    return m_images;
}

CImageInfo CImagesAry::Image(int nImage) const
{
    std::lock_guard lock(m_mutex);
    return nImage >= 0 && nImage < static_cast<int>(m_images.size()) ? m_images[nImage] : CImageInfo{};
}

CGroup CImagesAry::Group(int nGroup) const
{
    std::lock_guard lock(m_mutex);
    return nGroup >= 0 && nGroup < static_cast<int>(m_groups.size()) ? m_groups[nGroup] : CGroup{};
}

int CImagesAry::ImageCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_images.size());
}

int CImagesAry::GroupCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_groups.size());
}

// These two count as used from the start, so the first Combine gets the number 1, while other
// titles have no number the first time.
CImageTitleLst::CImageTitleLst() : m_titles{{"Combine", 0}, {"Merge", 0}} {}

// The number counts earlier uses of the same base plus suffix: M31_R comes first without one, then
// with 1, then with 2. For the kind None it returns false with strBase already changed and the
// other two as they were.
bool CImageTitleLst::MakeTitle(const std::string& strSourceName, const std::string& strRawSuffixes, int nOpnType,
                               int nVariant, std::string& strBase, std::string& strSuffix, std::string& strNumber)
{
    static const char* const kChannels[] = {"_R", "_G", "_B"};
    const char* pszChannel = kChannels[nVariant == 0 ? 0 : nVariant == 1 ? 1 : 2];
    strBase = StripImageExts(strSourceName, strRawSuffixes);
    const tOpnDesc& opn = OpnDesc(nOpnType);
    switch (opn.title) {
    case tOpnTitleKind::None:
        return false;
    case tOpnTitleKind::Suffix:
        strSuffix = opn.szTitleSuffix;
        break;
    case tOpnTitleKind::Fixed:
        // The source name is dropped, so results from different sources share one counter.
        strBase = opn.szTitleBase;
        strSuffix.clear();
        break;
    case tOpnTitleKind::Channel:
        strSuffix = std::string(opn.szTitleSuffix) + pszChannel;
        break;
    case tOpnTitleKind::FrameKind:
        strSuffix = nVariant == 0 ? "_df" : "_ff";
        break;
    case tOpnTitleKind::QuarterTurn:
        // The low two bits give the angle, and values from 4 on add F: 2 gives _180D, and 5 gives
        // (5 & 3) x 90 = 90, so _90DF.
        strSuffix = "_" + std::to_string((nVariant & 3) * 90) + "D" + (nVariant >= 4 ? "F" : "");
        break;
    }
    const std::string strTitle = strBase + strSuffix;
    strNumber.clear();
    for (tTitle& title : m_titles) {
        if (title.strTitle == strTitle) {
            strNumber = std::to_string(++title.nCounter);
            return true;
        }
    }
    m_titles.push_back({strTitle, 0});
    return true;
}
