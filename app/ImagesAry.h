#pragma once

#include "app/GroupsFile.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the images array needs of an open image document.
class IGroupedDocument {
public:
    virtual ~IGroupedDocument() = default;
    // The document's file; empty while it was never saved.
    virtual std::string GroupPath() const = 0;
    // The document's name (its title).
    virtual std::string GroupName() const = 0;
    virtual int GroupImageType() const = 0;  // tImageType
    // Whether a closed image can keep its place in its group: its metrics
    // file exists as a plain writable file, or it has no group offset and its
    // cropping mask covers the whole image.
    virtual bool MetricsFileUsable() const = 0;
    virtual bool HasGroupOffset() const = 0;
    virtual bool CropMaskIsWhole() const = 0;
    // The document's image index (-1 until registered). Setting it also
    // records it in the document's history record.
    virtual int ImageIndex() const = 0;
    virtual void SetImageIndex(int nIndex) = 0;
};

// One image the program knows of in this run.
struct CImageInfo {
    int nLocated = 1;                  // 0: its file is known to be missing
    int nGroup = -1;                   // -1: no group
    IGroupedDocument* pDoc = nullptr;  // the open document, not owned
    std::string strPath;               // while no document is attached
    std::string strTitle;              // the file name of strPath, while no document is attached

    void SetDoc(IGroupedDocument* pDocument);
    void SetTitleFromPath();
};

struct CGroup {
    bool bBuiltIn = false;
    int nState = GroupSession;
    std::string strName;  // empty once deleted (the slot stays)
};

// The kinds of change the Groups Manager is told of.
enum tGroupsUpdate : int {
    GroupsUpdateNew = 0,
    GroupsUpdateOpened = 1,
    GroupsUpdateClosed = 2,
    GroupsUpdateText = 3,
    GroupsUpdateGroup = 4,
};

// Told of every change; called on the thread that made it, after the
// change and outside the array's lock.
class IGroupsObserver {
public:
    virtual ~IGroupsObserver() = default;
    virtual void ImageUpdated(int nImage, tGroupsUpdate kind) = 0;
};

// Every image the program knows of in this run, and the groups. Indices of
// images and groups, once given, keep their meaning until the program ends:
// nothing is ever removed. Changes come from the GUI thread; other threads
// read through the queries, which copy under a lock.
class CImagesAry {
public:
    static constexpr int kDarkFrameGroup = 0;
    static constexpr int kFlatFieldGroup = 1;

    // Reports problems with the groups file (the standard message box).
    explicit CImagesAry(std::function<void(const std::string&)> report = {});

    void SetObserver(IGroupsObserver* pObserver);

    // Adds the built-in groups and reads the groups file; a missing or
    // unreadable file leaves the built-in groups alone. 0 after a corrupt
    // line (what came before it stands), else 1.
    int ReadGroupsFile(const std::string& strPath);
    // Writes the groups that hold at least two saved images, atomically: a
    // failed write reports "Unable to write QuenMark.ini file" and leaves the
    // old file. When the last read did not get through the whole file, the
    // old file is first kept beside it as a .bak. False on failure.
    bool WriteGroupsFile(const std::string& strPath);

    // Registers a new result document in group nGroup (-1: a group named
    // after the document).
    void AddNewImage(IGroupedDocument& doc, int nGroup);
    // Registers a document opened from its file, reusing a grouped entry of
    // the same path; dark frames and flat fields go to their groups.
    void AddOpenedImage(IGroupedDocument& doc);
    // The document goes away; its entry keeps its group only when the image
    // can be found in it again (see IGroupedDocument).
    void DocClosed(IGroupedDocument* pDoc);
    // After the document was saved to its path: other entries of that path
    // leave their groups.
    void UngroupOtherCopies(const IGroupedDocument& doc);
    // Changes made by the Groups Manager's tree, which updates itself and is
    // told of nothing.
    void MoveImageToGroup(int nImage, int nGroup);
    // The same change made elsewhere (a script's SetImageGroup, Clear
    // Metrics): the observer, the Groups Manager, is told.
    void SetImageGroup(int nImage, int nGroup);
    void SetLocated(int nImage, bool bLocated);
    // A missing image found at another path: located from now on.
    void SetFoundPath(int nImage, const std::string& strPath);
    void SetImageTitle(int nImage, const std::string& strTitle);
    // The same for a title that changed elsewhere (Save As): the observer
    // is told.
    void SetImageTitleAndTell(int nImage, const std::string& strTitle);

    // The group of that name, or a new one; "%s[%d]" when the group of that
    // name holds images. -1 for a name holding a line break.
    int FindOrAddGroup(const std::string& strName);
    // The first group of exactly that name; -1 when none, and for "".
    int FindGroup(const std::string& strName) const;
    bool GroupHasImages(int nGroup, bool bOnlyOpen, bool bAtLeastTwo) const;
    void DeleteGroup(int nGroup);
    // Renames a group; false for a name holding a line break.
    bool RenameGroup(int nGroup, const std::string& strName);
    void SetGroupState(int nGroup, int nState);

    int FindImageOfDoc(const IGroupedDocument* pDoc) const;
    // The first grouped entry without a document whose path (or title)
    // equals the text.
    int FindGroupedImage(const std::string& strText, bool bByPath) const;
    // The group of the first grouped entry of that path (the document's path
    // for open ones). Both paths are resolved first (symbolic links, "." and
    // ".."), then compared exactly, never ignoring case.
    int GetGroupOfPath(const std::string& strPath) const;
    // The text the tree shows for an entry: its full path, or its file name.
    std::string GetImageText(int nImage, bool bFullPath) const;

    // Copies for readers on any thread.
    std::vector<CImageInfo> Images() const;
    CImageInfo Image(int nImage) const;
    CGroup Group(int nGroup) const;
    int ImageCount() const;
    int GroupCount() const;

private:
    int FindOrAddGroupLocked(const std::string& strName);
    int FindGroupLocked(const std::string& strName) const;
    bool GroupHasImagesLocked(int nGroup, bool bOnlyOpen, bool bAtLeastTwo) const;
    int FindImageOfDocLocked(const IGroupedDocument* pDoc) const;
    void AddBuiltInGroups();
    void Notify(int nImage, tGroupsUpdate kind);

    mutable std::mutex m_mutex;
    std::vector<CImageInfo> m_images;
    std::vector<CGroup> m_groups;
    std::function<void(const std::string&)> m_report;
    IGroupsObserver* m_pObserver = nullptr;
    // The last read stopped early (a corrupt line, or a file that exists but
    // could not be read): keep the old file before overwriting it.
    bool m_bKeepOldFile = false;
    bool m_bNoWrite = false;  // the groups file is no plain file: never replaced
};

// Paths of images are compared exactly, after removing "." and ".."
// components and repeated separators.
std::string NormaliseImagePath(const std::string& strPath);

// Names new result images: base (the source's name without its image
// extensions) + suffix by operation + a number counting repeats of the same
// title. Combine and Merge results are Combine1, Combine2..., Merge1...
class CImageTitleLst {
public:
    CImageTitleLst();
    // False for operations that make no titled result. nVariant: the channel
    // of a split, 0 for a dark-frame Preprocess, the rotation code of
    // Rotate/Flip.
    bool MakeTitle(const std::string& strSourceName, const std::string& strRawSuffixes, int nOpnType, int nVariant,
                   std::string& strBase, std::string& strSuffix, std::string& strNumber);

private:
    struct tTitle {
        std::string strTitle;
        int nCounter = 0;
    };
    std::vector<tTitle> m_titles;
};
