#pragma once

#include "app/ImagesAry.h"
#include "platform/ScriptState.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The rules of the Groups Manager's tree, over a small tree-widget
// interface: three headings, the groups under the heading of their state,
// their images below them, and the user's edits. The wx tree control
// implements the widget; tests use an in-memory one.

using tTreeItem = std::uintptr_t;  // 0: no item

// The tree's pictures.
enum tGroupsIcon : int {
    IconGroup = 0,
    IconOpenImage = 1,
    IconClosedImage = 2,
    IconMissingImage = 3,
    IconSessionHeading = 6,
    IconActiveHeading = 7,
    IconArchivedHeading = 8,
};

class IGroupsTreeWidget {
public:
    virtual ~IGroupsTreeWidget() = default;
    // A heading at the top level, after those added before.
    virtual tTreeItem AddHeading(const std::string& strText, int nIcon) = 0;
    // An item among the parent's children, sorted alphabetically by text.
    virtual tTreeItem InsertSorted(tTreeItem parent, const std::string& strText, int nIcon, std::intptr_t nData) = 0;
    struct tNewItem {
        std::string strText;
        int nIcon = 0;
        std::intptr_t nData = 0;
    };
    // Several items under one parent, each placed as InsertSorted would place
    // it when they were inserted one after the other; their items in the
    // given order. A widget with many children does this in one sort and
    // one pass instead of a search per item.
    virtual std::vector<tTreeItem> InsertSortedMany(tTreeItem parent, const std::vector<tNewItem>& items)
    {
        std::vector<tTreeItem> made;
        made.reserve(items.size());
        for (const tNewItem& item : items)
            made.push_back(InsertSorted(parent, item.strText, item.nIcon, item.nData));
        return made;
    }
    // Deletes the item with its children.
    virtual void DeleteItem(tTreeItem item) = 0;
    // Deletes every child of the item; a widget with many children does it
    // at once instead of one search per child.
    virtual void DeleteChildren(tTreeItem item)
    {
        for (const tTreeItem child : Children(item))
            DeleteItem(child);
    }
    virtual void SetItemText(tTreeItem item, const std::string& strText) = 0;
    virtual void SetBold(tTreeItem item, bool bBold) = 0;
    virtual void Expand(tTreeItem item) = 0;
    virtual void Collapse(tTreeItem item) = 0;
    virtual bool IsExpanded(tTreeItem item) const = 0;
    virtual tTreeItem Parent(tTreeItem item) const = 0;  // 0 for headings
    virtual std::vector<tTreeItem> Children(tTreeItem item) const = 0;
    virtual std::intptr_t ItemData(tTreeItem item) const = 0;
    virtual void EnsureVisible(tTreeItem item) = 0;
    virtual void Select(tTreeItem item) = 0;
    virtual tTreeItem Selected() const = 0;
};

// What the tree needs of the rest of the program.
class IGroupsTreeHost {
public:
    virtual ~IGroupsTreeHost() = default;
    virtual bool IsOperationIdle() const = 0;  // no operation runs or is paused
    virtual bool IsUsedByScript(const IGroupedDocument& doc) const = 0;
    virtual bool PathExists(const std::string& strPath) const = 0;
    // Opens a file as a document (which registers itself); false on failure.
    virtual bool OpenImageFile(const std::string& strPath) = 0;
    virtual void BringToFront(IGroupedDocument& doc) = 0;
    // Asks for the file of a missing image, starting from its name.
    virtual std::optional<std::string> FindFile(const std::string& strName) = 0;
    // The platform's message box with OK.
    virtual void ShowMessage(const std::string& strText) = 0;
    virtual void AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) = 0;
    // Renames a never-saved document and refreshes its view's title.
    virtual void RenameDocument(IGroupedDocument& doc, const std::string& strName) = 0;
    // Shows (pPartner) or leaves (nullptr) the Multiple mode in the
    // document's first view.
    virtual void ShowMultiple(IGroupedDocument& doc, IGroupedDocument* pPartner) = 0;
    // Another open document of the group, the document excluded; nullptr
    // when none.
    virtual IGroupedDocument* OtherOpenDocOfGroup(const IGroupedDocument& doc, int nGroup) = 0;
};

// The states of the window's menus when they open.
struct tGroupsMenuState {
    bool bOpenImage = false, bRenameImage = false, bRemoveFromGroup = false, bFindImage = false;
    bool bRenameGroup = false, bArchiveGroup = false, bDeleteGroup = false, bOpenGroupImages = false;
    std::string strArchiveText = "Archive";
    bool bFullPathEnabled = true, bFullPathChecked = false;
};

class CGroupsTreeModel {
public:
    static constexpr const char* kHeadingTexts[3] = {"Current session groups", "Active groups", "Archived groups"};

    // script: while a script runs, the tree edits nothing.
    CGroupsTreeModel(CImagesAry& images, IGroupsTreeWidget& widget, IGroupsTreeHost& host, const IScriptState& script);

    // The first call makes the headings and the items of the groups read
    // from the groups file; every call (re)makes the images' items, by full
    // path or by title.
    void FillTree(bool bFullPath);
    // Follows a change of the images array.
    void UpdateImageItem(int nImage, tGroupsUpdate kind);
    // Marks the active image (or its group when collapsed) in bold.
    void SelectImageItem(int nImage);
    tGroupsMenuState MenuState() const;

    // The menu's commands, on the selected item.
    void OpenImage();
    void RemoveFromGroup();
    void FindImage();
    void ArchiveGroup();
    void DeleteGroup();
    void OpenGroupImages();
    void ToggleFullPathNames();

    // Label editing: whether an edit may begin on the item; whether the text
    // that ended it is accepted (with its message shown when not). The
    // rename itself is applied after the edit has ended, by ApplyLabelEdit,
    // because it re-inserts the item.
    bool CanEditLabel(tTreeItem item) const;
    bool AcceptLabelEdit(tTreeItem item, const std::string& strText);
    void ApplyLabelEdit(tTreeItem item, const std::string& strText);

    // Dragging a lone image of a session group into another session group.
    bool CanDrag(tTreeItem item) const;
    void Drop(tTreeItem dragged, tTreeItem target);
    // The item expanded or collapsed: the bold mark follows.
    void ItemExpanded(tTreeItem item);

    // Items by index (0 when the image or group has none).
    tTreeItem ImageItem(int nImage) const;
    tTreeItem GroupItem(int nGroup) const;
    tTreeItem Heading(int nState) const { return m_headings[nState]; }
    tTreeItem MarkedItem() const { return m_marked; }
    bool FullPath() const { return m_bFullPath; }

    int Level(tTreeItem item) const;  // 0 headings, 1 groups, 2 images, -1 none

private:
    tTreeItem GetGroupItem(int nGroup);
    void PlaceGroupItem(tTreeItem groupItem);
    void MoveGroupItem(tTreeItem oldItem, tTreeItem heading);
    tTreeItem MoveImageItem(tTreeItem imageItem, tTreeItem target, bool bDeleteOld);
    tTreeItem InsertImageItem(int nImage, tTreeItem groupItem);
    int ImageIcon(int nImage) const;
    int HeadingState(tTreeItem heading) const;
    bool IsBuiltInGroup(int nGroup) const;
    bool ImageOpen(int nImage) const;
    void ForgetImageItem(int nImage);
    void SetImageItem(int nImage, tTreeItem item);
    void SetGroupItem(int nGroup, tTreeItem item);
    void ClearMarkIf(tTreeItem item);

    CImagesAry& m_images;
    IGroupsTreeWidget& m_widget;
    IGroupsTreeHost& m_host;
    const IScriptState& m_script;
    bool m_bFirstFill = true;
    bool m_bFullPath = false;
    int m_nMarkedImage = -1;
    tTreeItem m_marked = 0;
    std::vector<tTreeItem> m_imageItems;
    std::vector<tTreeItem> m_groupItems;
    std::array<tTreeItem, 3> m_headings{};
};
