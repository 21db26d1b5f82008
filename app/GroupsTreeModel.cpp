/*
 * Mirrors the images array into a three-level widget tree (headings, groups, images) and turns
 * menu commands, label edits and drops into changes of both. Two tables map an image or group
 * number to its widget item, and the item data maps back, so inserting or deleting an item must
 * update the tables too. FillTree has to run first, because it makes the headings that the other
 * methods compare parents with. A move inserts a new item and deletes the old one, so handles held
 * across MoveGroupItem or MoveImageItem go stale. PlaceGroupItem then picks a group's heading from
 * its images, and SelectImageItem keeps the bold mark on one item.
 */
#include "app/GroupsTreeModel.h"

#include "imagedata/Paths.h"

#include <algorithm>
#include <unordered_map>

namespace {

// The box of "Open all group images" is shown during scripts and sequences.
constexpr unsigned kOpenGroupFailedFlags = 0x330;

}  // namespace

// Holds references only, so the four objects must outlive the model. The tree stays empty until
// FillTree is called.
CGroupsTreeModel::CGroupsTreeModel(CImagesAry& images, IGroupsTreeWidget& widget, IGroupsTreeHost& host,
                                   const IScriptState& script)
    : m_images(images), m_widget(widget), m_host(host), m_script(script)
{}

// An index out of range gives 0 instead of failing, so callers may pass -1, the value
// m_nMarkedImage has before anything was marked.
tTreeItem CGroupsTreeModel::ImageItem(int nImage) const
{
    return nImage >= 0 && nImage < static_cast<int>(m_imageItems.size()) ? m_imageItems[nImage] : 0;
}

tTreeItem CGroupsTreeModel::GroupItem(int nGroup) const
{
    return nGroup >= 0 && nGroup < static_cast<int>(m_groupItems.size()) ? m_groupItems[nGroup] : 0;
}

void CGroupsTreeModel::SetImageItem(int nImage, tTreeItem item)
{
    if (nImage < 0)
        return;
    // Grows the table on demand and fills the gap with 0: with 2 entries and nImage 5 it gets 6,
    // and images 2 to 4 read as having no item.
    if (nImage >= static_cast<int>(m_imageItems.size()))
        m_imageItems.resize(nImage + 1, 0);
    m_imageItems[nImage] = item;
}

void CGroupsTreeModel::SetGroupItem(int nGroup, tTreeItem item)
{
    if (nGroup < 0)
        return;
    if (nGroup >= static_cast<int>(m_groupItems.size()))
        m_groupItems.resize(nGroup + 1, 0);
    m_groupItems[nGroup] = item;
}

// The mark is dropped first, while the table still knows the item. The widget item itself is left
// for the caller to delete, and m_nMarkedImage is kept so that the image can be marked again on
// its new item.
void CGroupsTreeModel::ForgetImageItem(int nImage)
{
    ClearMarkIf(ImageItem(nImage));
    SetImageItem(nImage, 0);
}

// Drops the handle without calling SetBold, since callers use this for items that are about to be
// deleted.
void CGroupsTreeModel::ClearMarkIf(tTreeItem item)
{
    if (item != 0 && m_marked == item)
        m_marked = 0;
}

// Counts the parents above the item: a heading has none and gives 0, while an image has its group
// and its heading and gives 2.
int CGroupsTreeModel::Level(tTreeItem item) const
{
    if (item == 0)
        return -1;
    int nLevel = 0;
    for (tTreeItem parent = m_widget.Parent(item); parent != 0; parent = m_widget.Parent(parent))
        ++nLevel;
    return nLevel;
}

// The inverse of m_headings[nState]: the position in the array is the group state. An item that is
// no heading counts as active.
int CGroupsTreeModel::HeadingState(tTreeItem heading) const
{
    for (int i = 0; i < 3; ++i) {
        if (m_headings[i] == heading)
            return i;
    }
    return GroupActive;
}

bool CGroupsTreeModel::IsBuiltInGroup(int nGroup) const
{
    return nGroup == CImagesAry::kDarkFrameGroup || nGroup == CImagesAry::kFlatFieldGroup;
}

bool CGroupsTreeModel::ImageOpen(int nImage) const
{
    return m_images.Image(nImage).pDoc != nullptr;
}

// An open document decides before the located flag is looked at, so an open image never shows the
// missing icon.
int CGroupsTreeModel::ImageIcon(int nImage) const
{
    const CImageInfo info = m_images.Image(nImage);
    if (info.pDoc != nullptr)
        return IconOpenImage;
    return info.nLocated ? IconClosedImage : IconMissingImage;
}

// Overwrites the table entry, so an earlier item of the same image stays in the widget, unknown to
// the table, until the caller deletes it. MoveImageItem depends on this to have both items for a
// moment.
tTreeItem CGroupsTreeModel::InsertImageItem(int nImage, tTreeItem groupItem)
{
    const tTreeItem item =
        m_widget.InsertSorted(groupItem, m_images.GetImageText(nImage, m_bFullPath), ImageIcon(nImage), nImage);
    SetImageItem(nImage, item);
    return item;
}

// Makes the item on first use, under the heading of the state stored in the array. That may not be
// the heading the group belongs under now, so callers follow up with PlaceGroupItem or
// MoveGroupItem.
tTreeItem CGroupsTreeModel::GetGroupItem(int nGroup)
{
    if (const tTreeItem item = GroupItem(nGroup); item != 0)
        return item;
    const CGroup group = m_images.Group(nGroup);
    // The state is used as an index into the three headings, so a stored 7 becomes 2 and a stored
    // -3 becomes 0.
    const int nState = std::clamp(group.nState, 0, 2);
    const tTreeItem item = m_widget.InsertSorted(m_headings[nState], group.strName, IconGroup, nGroup);
    SetGroupItem(nGroup, item);
    return item;
}

void CGroupsTreeModel::FillTree(bool bFullPath)
{
    const std::vector<CImageInfo> images = m_images.Images();
    if (m_bFirstFill) {
        m_headings[GroupSession] = m_widget.AddHeading(kHeadingTexts[0], IconSessionHeading);
        m_headings[GroupActive] = m_widget.AddHeading(kHeadingTexts[1], IconActiveHeading);
        m_headings[GroupArchived] = m_widget.AddHeading(kHeadingTexts[2], IconArchivedHeading);
        const int nGroups = m_images.GroupCount();
        // One pass over the images flags the groups in use, which saves a scan of all images for
        // each group. Groups without images get no item.
        std::vector<char> hasImages(static_cast<std::size_t>(std::max(nGroups, 0)), 0);
        for (const CImageInfo& info : images)
            if (info.nGroup >= 0 && info.nGroup < nGroups)
                hasImages[static_cast<std::size_t>(info.nGroup)] = 1;
        // The groups under each heading go in with one sorted insertion.
        std::vector<IGroupsTreeWidget::tNewItem> byHeading[3];
        // Runs parallel to byHeading: the item returned at position k belongs to the group number
        // at position k.
        std::vector<int> groupsByHeading[3];
        for (int g = 0; g < nGroups; ++g) {
            if (!hasImages[static_cast<std::size_t>(g)] || GroupItem(g) != 0)
                continue;
            const CGroup group = m_images.Group(g);
            // Built-in and unnamed groups are left out here, but one that has images still gets
            // its item from GetGroupItem further down.
            if (group.bBuiltIn || group.strName.empty())
                continue;
            const int nState = std::clamp(group.nState, 0, 2);
            byHeading[nState].push_back({group.strName, IconGroup, g});
            groupsByHeading[nState].push_back(g);
        }
        for (int h = 0; h < 3; ++h) {
            const std::vector<tTreeItem> made = m_widget.InsertSortedMany(m_headings[h], byHeading[h]);
            for (std::size_t k = 0; k < made.size() && k < groupsByHeading[h].size(); ++k)
                SetGroupItem(groupsByHeading[h][k], made[k]);
        }
        // Done in the first fill only, so that a refill does not reopen a heading the user has
        // closed.
        m_widget.Expand(m_headings[GroupActive]);
        m_bFirstFill = false;
    }
    // Has to be set before the items are made below, because their texts are fetched with it.
    m_bFullPath = bFullPath;
    // Every image item is made again, a group's images together: one sorted
    // insertion per group instead of a search among its items per image.
    // The image items there are go first, each group's at once (a group
    // item holds only image items).
    std::vector<tTreeItem> emptied;
    for (int i = 0; i < static_cast<int>(images.size()); ++i) {
        if (const tTreeItem item = ImageItem(i); item != 0) {
            // The parent must be read while the item still exists, so the deletions wait until
            // this loop has seen all the old items.
            const tTreeItem parent = m_widget.Parent(item);
            // Skips repeats that follow each other; the sort and unique below remove the others.
            // Parents A, A, B, A are stored as A, B, A and end up as A, B.
            if (emptied.empty() || emptied.back() != parent)
                emptied.push_back(parent);
            ForgetImageItem(i);
        }
    }
    std::sort(emptied.begin(), emptied.end());
    emptied.erase(std::unique(emptied.begin(), emptied.end()), emptied.end());
    for (const tTreeItem parent : emptied)
        m_widget.DeleteChildren(parent);
    // Keeps the groups in order of first appearance, which the unordered map would not. Images of
    // groups 4, 1, 4 give the order 4, 1, with images 0 and 2 listed for group 4.
    std::vector<int> groupOrder;
    std::unordered_map<int, std::vector<int>> members;
    for (int i = 0; i < static_cast<int>(images.size()); ++i) {
        const int nGroup = images[static_cast<std::size_t>(i)].nGroup;
        if (nGroup < 0)
            continue;
        std::vector<int>& list = members[nGroup];
        if (list.empty())
            groupOrder.push_back(nGroup);
        list.push_back(i);
    }
    for (const int nGroup : groupOrder) {
        const std::vector<int>& list = members[nGroup];
        const tTreeItem groupItem = GetGroupItem(nGroup);
        std::vector<IGroupsTreeWidget::tNewItem> items;
        items.reserve(list.size());
        for (const int i : list) {
            const CImageInfo& info = images[static_cast<std::size_t>(i)];
            // The same choice as in ImageIcon, made from the copy already at hand instead of
            // fetching the image again.
            const int nIcon = info.pDoc != nullptr ? IconOpenImage : info.nLocated ? IconClosedImage : IconMissingImage;
            items.push_back({m_images.GetImageText(i, m_bFullPath), nIcon, i});
        }
        const std::vector<tTreeItem> made = m_widget.InsertSortedMany(groupItem, items);
        for (std::size_t k = 0; k < list.size() && k < made.size(); ++k)
            SetImageItem(list[k], made[k]);
    }
    // The old items took the mark with them, but the image number outlived them, so the mark can
    // be put on the new item.
    if (m_nMarkedImage >= 0)
        SelectImageItem(m_nMarkedImage);
}

// Moves the bold mark to the image, or to its group while that is collapsed. This needs an item,
// an open document and an expanded session heading; otherwise an existing mark on another item is
// removed. In that case m_nMarkedImage keeps the last image marked, so FillTree and MoveGroupItem
// can try again.
void CGroupsTreeModel::SelectImageItem(int nImage)
{
    const tTreeItem item = ImageItem(nImage);
    if (item != 0 && ImageOpen(nImage) && m_widget.IsExpanded(m_headings[GroupSession])) {
        const tTreeItem groupItem = m_widget.Parent(item);
        m_widget.EnsureVisible(groupItem);
        const tTreeItem toMark = m_widget.IsExpanded(groupItem) ? item : groupItem;
        // The previous item loses its bold type before the new one gets it, so that two items are
        // not bold together.
        if (m_marked != 0 && m_marked != toMark)
            m_widget.SetBold(m_marked, false);
        m_widget.SetBold(toMark, true);
        m_marked = toMark;
        // Skipped when the group carries the mark, since making a hidden image visible would
        // expand the group the user has collapsed.
        if (toMark == item)
            m_widget.EnsureVisible(item);
        m_nMarkedImage = nImage;
    } else if (m_marked != 0 && m_marked != item) {
        m_widget.SetBold(m_marked, false);
        m_marked = 0;
    }
}

// Puts a group where its images say it belongs: under the session heading, nowhere (the item is
// deleted), or under a stored heading. The answers come from the images array, so that must be up
// to date before the call. The item may be replaced or gone afterwards, so callers fetch it again
// with GroupItem.
void CGroupsTreeModel::PlaceGroupItem(tTreeItem groupItem)
{
    if (groupItem == 0)
        return;
    const int nGroup = static_cast<int>(m_widget.ItemData(groupItem));
    const tTreeItem parent = m_widget.Parent(groupItem);
    if (m_images.GroupHasImages(nGroup, true, false)) {
        if (parent != m_headings[GroupSession])
            MoveGroupItem(groupItem, m_headings[GroupSession]);
        return;
    }
    if (!m_images.GroupHasImages(nGroup, false, false)) {
        // Deleting the group item takes its children with it, so their table entries and a
        // possible mark must be cleared first or they would name deleted items.
        for (tTreeItem child : m_widget.Children(groupItem))
            ForgetImageItem(static_cast<int>(m_widget.ItemData(child)));
        ClearMarkIf(groupItem);
        m_widget.DeleteItem(groupItem);
        SetGroupItem(nGroup, 0);
        return;
    }
    // A group already under a stored heading stays there, so an archived group is not turned into
    // an active one just by being placed again.
    if (parent == m_headings[GroupActive] || parent == m_headings[GroupArchived])
        return;
    // Built-in groups are not moved to the active heading; they are collapsed where they are.
    if (IsBuiltInGroup(nGroup)) {
        m_widget.Collapse(groupItem);
        return;
    }
    MoveGroupItem(groupItem, m_headings[GroupActive]);
}

// Rebuilds the group under the given heading and deletes the old item. Name and text come from the
// array, so passing the present parent as heading is a way to sort a renamed group in again, as
// ApplyLabelEdit does.
void CGroupsTreeModel::MoveGroupItem(tTreeItem oldItem, tTreeItem heading)
{
    // Must be read before the insertion, which gives an empty heading its first child. A heading
    // without children counts as closed.
    const bool bHeadingOpen = !m_widget.Children(heading).empty() && m_widget.IsExpanded(heading);
    const int nGroup = static_cast<int>(m_widget.ItemData(oldItem));
    const tTreeItem newItem = m_widget.InsertSorted(heading, m_images.Group(nGroup).strName, IconGroup, nGroup);
    SetGroupItem(nGroup, newItem);
    // The old image items are not deleted one by one, because they go with the old group item
    // below.
    for (tTreeItem child : m_widget.Children(oldItem))
        MoveImageItem(child, newItem, false);
    const bool bOldExpanded = m_widget.IsExpanded(oldItem);
    const bool bStored = heading == m_headings[GroupActive] || heading == m_headings[GroupArchived];
    // A closed stored heading stays closed whatever the group looked like. Otherwise an expanded
    // group stays expanded and opens its heading. An expanded group archived under a closed
    // heading thus disappears from view, while one that moves to a closed session heading opens
    // it.
    if (bStored && !bHeadingOpen) {
        m_widget.Collapse(heading);
    } else if (bOldExpanded) {
        m_widget.Expand(newItem);
        m_widget.Expand(heading);
    } else if (!bHeadingOpen) {
        m_widget.Collapse(heading);
    }
    ClearMarkIf(oldItem);
    m_widget.DeleteItem(oldItem);
    // Stores the new heading as the group's state, so the array and the tree agree.
    m_images.SetGroupState(nGroup, HeadingState(heading));
    // The marked image moved with its group before the new group item was
    // expanded: mark it again where it now shows.
    if (const tTreeItem marked = ImageItem(m_nMarkedImage); marked != 0 && m_widget.Parent(marked) == newItem)
        SelectImageItem(m_nMarkedImage);
}

// Makes a second item for the image under the target, carries the mark over, then records the new
// group in the array. With bDeleteOld false the old item remains, and the caller has to delete it.
tTreeItem CGroupsTreeModel::MoveImageItem(tTreeItem imageItem, tTreeItem target, bool bDeleteOld)
{
    // A target that is an image stands for the group it is in.
    if (Level(target) == 2)
        target = m_widget.Parent(target);
    const int nImage = static_cast<int>(m_widget.ItemData(imageItem));
    const tTreeItem newItem = InsertImageItem(nImage, target);
    // The table already names the new item here, so SelectImageItem either marks the new place or
    // clears the mark. Both must happen before the old item is deleted, or m_marked would keep a
    // dead handle.
    if (m_marked == imageItem)
        SelectImageItem(nImage);
    if (bDeleteOld)
        m_widget.DeleteItem(imageItem);
    m_images.MoveImageToGroup(nImage, static_cast<int>(m_widget.ItemData(target)));
    return newItem;
}

// Each kind first brings the image's own item up to date and then sees to the group's heading,
// since a move of the group carries along the items below it.
void CGroupsTreeModel::UpdateImageItem(int nImage, tGroupsUpdate kind)
{
    const CImageInfo info = m_images.Image(nImage);
    const tTreeItem session = m_headings[GroupSession];
    switch (kind) {
    case GroupsUpdateNew: {
        if (info.nGroup < 0)
            return;
        tTreeItem groupItem = GetGroupItem(info.nGroup);
        InsertImageItem(nImage, groupItem);
        // The image goes in before the group moves, so it travels with it. The move replaces the
        // group item, which is why it is looked up again before being expanded.
        if (m_widget.Parent(groupItem) != session) {
            MoveGroupItem(groupItem, session);
            groupItem = GroupItem(info.nGroup);
        }
        m_widget.Expand(groupItem);
        m_widget.Expand(session);
        m_widget.EnsureVisible(ImageItem(nImage));
        return;
    }
    case GroupsUpdateOpened: {
        const tTreeItem old = ImageItem(nImage);
        if (old == 0) {
            UpdateImageItem(nImage, GroupsUpdateNew);
            return;
        }
        // The item is made again under the same parent because the widget interface can change an
        // item's text but not its icon.
        const tTreeItem groupItem = m_widget.Parent(old);
        ForgetImageItem(nImage);
        m_widget.DeleteItem(old);
        InsertImageItem(nImage, groupItem);
        m_widget.Expand(groupItem);
        SelectImageItem(nImage);
        if (m_widget.Parent(groupItem) != session) {
            MoveGroupItem(groupItem, session);
            // A heading without children could not be expanded before the
            // move: mark the image now that its group shows there.
            SelectImageItem(nImage);
        }
        m_widget.EnsureVisible(ImageItem(nImage));
        return;
    }
    case GroupsUpdateClosed: {
        const tTreeItem item = ImageItem(nImage);
        if (item == 0)
            return;
        const tTreeItem groupItem = m_widget.Parent(item);
        ForgetImageItem(nImage);
        m_widget.DeleteItem(item);
        // The closed image returns with its new icon only if it still belongs to a group.
        // PlaceGroupItem then moves or deletes a group that has lost its last open or last listed
        // image.
        if (info.nGroup >= 0)
            InsertImageItem(nImage, groupItem);
        PlaceGroupItem(groupItem);
        return;
    }
    case GroupsUpdateText: {
        if (const tTreeItem item = ImageItem(nImage); item != 0)
            m_widget.SetItemText(item, m_images.GetImageText(nImage, m_bFullPath));
        // Looks at all images, not just nImage, and removes the items of those no longer in a
        // group. The groups are placed only after that, when their remaining images are settled.
        const std::vector<CImageInfo> images = m_images.Images();
        for (int i = 0; i < static_cast<int>(images.size()); ++i) {
            const tTreeItem item = ImageItem(i);
            if (item != 0 && images[i].nGroup < 0) {
                ForgetImageItem(i);
                m_widget.DeleteItem(item);
            }
        }
        // Entries without an item give 0, which PlaceGroupItem ignores.
        for (int g = 0; g < static_cast<int>(m_groupItems.size()); ++g)
            PlaceGroupItem(GroupItem(g));
        return;
    }
    case GroupsUpdateGroup: {
        // A closed image is not followed here; its item stays as it is.
        if (info.pDoc == nullptr)
            return;
        const tTreeItem item = ImageItem(nImage);
        const tTreeItem oldGroupItem = item != 0 ? m_widget.Parent(item) : 0;
        if (info.nGroup < 0) {
            if (item != 0) {
                ForgetImageItem(nImage);
                m_widget.DeleteItem(item);
            }
            // The old group item is 0 when the image had no item, and PlaceGroupItem then does
            // nothing.
            PlaceGroupItem(oldGroupItem);
            return;
        }
        const tTreeItem newGroupItem = GetGroupItem(info.nGroup);
        if (item != 0 && oldGroupItem != newGroupItem)
            MoveImageItem(item, newGroupItem, true);
        else if (item == 0)
            InsertImageItem(nImage, newGroupItem);
        // The old group is placed after the image has left it, since this may delete the group
        // item if nothing remains.
        if (oldGroupItem != newGroupItem)
            PlaceGroupItem(oldGroupItem);
        PlaceGroupItem(GroupItem(info.nGroup));
        m_widget.EnsureVisible(ImageItem(nImage));
        return;
    }
    }
}

// Starts from a state with the item commands off and switches on what the selected item allows.
// While a script runs only the full path check mark is filled in, and its command is disabled too.
tGroupsMenuState CGroupsTreeModel::MenuState() const
{
    tGroupsMenuState state;
    state.bFullPathChecked = m_bFullPath;
    if (m_script.IsScriptRunning()) {
        state.bFullPathEnabled = false;
        return state;
    }
    const tTreeItem selected = m_widget.Selected();
    const int nLevel = Level(selected);
    if (nLevel == 2) {
        const int nImage = static_cast<int>(m_widget.ItemData(selected));
        const CImageInfo info = m_images.Image(nImage);
        const bool bBuiltIn = IsBuiltInGroup(info.nGroup);
        const bool bOpen = info.pDoc != nullptr;
        // An open document with an empty group path is one that was never saved; only such an
        // image can be renamed.
        const bool bNew = bOpen && info.pDoc->GroupPath().empty();
        state.bOpenImage = !bBuiltIn && !bOpen;
        state.bRenameImage = bNew && !bBuiltIn;
        state.bRemoveFromGroup =
            !bBuiltIn && m_images.GroupHasImages(info.nGroup, false, true) && m_host.IsOperationIdle();
        state.bFindImage = !bBuiltIn && !bOpen && !info.nLocated;
    } else if (nLevel == 1) {
        const int nGroup = static_cast<int>(m_widget.ItemData(selected));
        if (!IsBuiltInGroup(nGroup)) {
            const tTreeItem parent = m_widget.Parent(selected);
            state.bRenameGroup = true;
            state.bOpenGroupImages = true;
            // Groups of the current session cannot be archived, and only archived ones can be
            // deleted. For an archived group the archive command works backwards, hence its other
            // text.
            state.bArchiveGroup = parent != m_headings[GroupSession];
            state.bDeleteGroup = parent == m_headings[GroupArchived];
            state.strArchiveText = parent == m_headings[GroupArchived] ? "Re-activate" : "Archive";
        }
    }
    return state;
}

void CGroupsTreeModel::OpenImage()
{
    tTreeItem item = m_widget.Selected();
    if (Level(item) != 2)
        return;
    const int nImage = static_cast<int>(m_widget.ItemData(item));
    const CImageInfo info = m_images.Image(nImage);
    // An image that is already open is only brought forward, which is allowed during a script as
    // well; opening a file is not.
    if (info.pDoc != nullptr) {
        m_host.BringToFront(*info.pDoc);
        SelectImageItem(nImage);
        return;
    }
    if (m_script.IsScriptRunning())
        return;
    // Always asks for the full path, whatever the tree shows at the moment.
    if (!m_host.PathExists(m_images.GetImageText(nImage, true))) {
        // The flag is cleared before the item is made again, so the new item gets the missing
        // icon. It must also be selected, because FindImage works on the selected item.
        m_images.SetLocated(nImage, false);
        const tTreeItem parent = m_widget.Parent(item);
        ForgetImageItem(nImage);
        m_widget.DeleteItem(item);
        item = InsertImageItem(nImage, parent);
        m_widget.Select(item);
        FindImage();
        // FindImage returns no result, so the located flag tells whether a file was found. The
        // path is then fetched again below, as it may have changed.
        if (!m_images.Image(nImage).nLocated)
            return;
    }
    m_host.OpenImageFile(m_images.GetImageText(nImage, true));
}

// A closed image leaves its group and gets no item any more. An open one moves to a group named
// after its own document, so it stays in the tree.
void CGroupsTreeModel::RemoveFromGroup()
{
    const tTreeItem item = m_widget.Selected();
    if (Level(item) != 2 || m_script.IsScriptRunning() || !m_host.IsOperationIdle())
        return;
    const int nImage = static_cast<int>(m_widget.ItemData(item));
    const CImageInfo info = m_images.Image(nImage);
    if (IsBuiltInGroup(info.nGroup) || !m_images.GroupHasImages(info.nGroup, false, true))
        return;
    const tTreeItem oldGroupItem = m_widget.Parent(item);
    if (info.pDoc == nullptr) {
        m_images.MoveImageToGroup(nImage, -1);
        ForgetImageItem(nImage);
        m_widget.DeleteItem(item);
        PlaceGroupItem(oldGroupItem);
        return;
    }
    const int nGroup = m_images.FindOrAddGroup(GetTitleFromPath(info.pDoc->GroupName(), false));
    if (nGroup < 0)
        return;
    tTreeItem newGroupItem = GroupItem(nGroup);
    // The new item goes directly under the session heading, because the image is open.
    // GetGroupItem would use the stored state instead.
    if (newGroupItem == 0) {
        newGroupItem =
            m_widget.InsertSorted(m_headings[GroupSession], m_images.Group(nGroup).strName, IconGroup, nGroup);
        SetGroupItem(nGroup, newGroupItem);
    }
    MoveImageItem(item, newGroupItem, true);
    m_widget.Expand(newGroupItem);
    PlaceGroupItem(oldGroupItem);
    PlaceGroupItem(GroupItem(nGroup));
    m_host.BringToFront(*info.pDoc);
    m_host.ShowMultiple(*info.pDoc, nullptr);
}

// Does nothing for an open image or when no file is chosen. Otherwise the item is made again,
// since the new path can change its text, its sorted place and its icon, and the new item is
// selected in place of the deleted one.
void CGroupsTreeModel::FindImage()
{
    const tTreeItem item = m_widget.Selected();
    if (Level(item) != 2)
        return;
    const int nImage = static_cast<int>(m_widget.ItemData(item));
    if (ImageOpen(nImage))
        return;
    const std::optional<std::string> found = m_host.FindFile(m_images.GetImageText(nImage, m_bFullPath));
    if (!found)
        return;
    m_images.SetFoundPath(nImage, *found);
    const tTreeItem parent = m_widget.Parent(item);
    ForgetImageItem(nImage);
    m_widget.DeleteItem(item);
    m_widget.Select(InsertImageItem(nImage, parent));
}

void CGroupsTreeModel::ArchiveGroup()
{
    const tTreeItem item = m_widget.Selected();
    // The level is tested first, so the item data is read only from an item that exists and is a
    // group.
    if (Level(item) != 1 || m_script.IsScriptRunning() || IsBuiltInGroup(static_cast<int>(m_widget.ItemData(item))))
        return;
    const tTreeItem parent = m_widget.Parent(item);
    if (parent == m_headings[GroupActive])
        MoveGroupItem(item, m_headings[GroupArchived]);
    else if (parent == m_headings[GroupArchived])
        MoveGroupItem(item, m_headings[GroupActive]);
}

void CGroupsTreeModel::DeleteGroup()
{
    const tTreeItem item = m_widget.Selected();
    if (Level(item) != 1 || m_script.IsScriptRunning() || m_widget.Parent(item) != m_headings[GroupArchived])
        return;
    // Read before the item is deleted, since the number is needed afterwards for the table and the
    // array.
    const int nGroup = static_cast<int>(m_widget.ItemData(item));
    if (IsBuiltInGroup(nGroup))
        return;
    for (tTreeItem child : m_widget.Children(item))
        ForgetImageItem(static_cast<int>(m_widget.ItemData(child)));
    ClearMarkIf(item);
    m_widget.DeleteItem(item);
    SetGroupItem(nGroup, 0);
    m_images.DeleteGroup(nGroup);
}

// Opens the group's located images in index order and marks the last one that is open. If image 3
// is already open, 5 opens and 7 fails, nLast ends as 5.
void CGroupsTreeModel::OpenGroupImages()
{
    const tTreeItem item = m_widget.Selected();
    if (Level(item) != 1 || m_script.IsScriptRunning())
        return;
    const int nGroup = static_cast<int>(m_widget.ItemData(item));
    int nLast = -1;
    // The count is taken once, because opening a document registers it and may lengthen the array
    // during the loop.
    const int nImages = m_images.ImageCount();
    for (int i = 0; i < nImages; ++i) {
        const CImageInfo info = m_images.Image(i);
        if (info.nGroup != nGroup || !info.nLocated)
            continue;
        if (info.pDoc != nullptr) {
            nLast = i;
        } else {
            const std::string strPath = m_images.GetImageText(i, true);
            if (m_host.PathExists(strPath) && m_host.OpenImageFile(strPath))
                nLast = i;
        }
    }
    if (nLast < 0) {
        m_host.AppMessageBox("No images in this group could be opened", "Open group images", kOpenGroupFailedFlags);
        return;
    }
    // The image is read again, since a file opened in the loop had no document when its info was
    // copied.
    if (IGroupedDocument* pDoc = m_images.Image(nLast).pDoc; pDoc != nullptr)
        m_host.BringToFront(*pDoc);
    SelectImageItem(nLast);
}

void CGroupsTreeModel::ToggleFullPathNames()
{
    // Refills the tree instead of changing texts, because the sorted order differs between titles
    // and full paths.
    FillTree(!m_bFullPath);
}

// Groups can be renamed unless built in, images only while open and never saved.
bool CGroupsTreeModel::CanEditLabel(tTreeItem item) const
{
    if (m_script.IsScriptRunning())
        return false;
    switch (Level(item)) {
    case 1:
        return !IsBuiltInGroup(static_cast<int>(m_widget.ItemData(item)));
    case 2: {
        const CImageInfo info = m_images.Image(static_cast<int>(m_widget.ItemData(item)));
        return info.pDoc != nullptr && info.pDoc->GroupPath().empty();
    }
    default:
        return false;
    }
}

bool CGroupsTreeModel::AcceptLabelEdit(tTreeItem item, const std::string& strText)
{
    if (strText.empty() || !FitsOnOneLine(strText) || !CanEditLabel(item))
        return false;
    const int nData = static_cast<int>(m_widget.ItemData(item));
    if (Level(item) == 1) {
        const int nExisting = m_images.FindGroup(strText);
        // Finding the group itself is no conflict, so ending an edit with the name unchanged is
        // accepted.
        if (nExisting >= 0 && nExisting != nData) {
            m_host.ShowMessage("Duplicate group name");
            return false;
        }
        return true;
    }
    if (strText.find_first_of("./\\") != std::string::npos) {
        m_host.ShowMessage("Image name should not contain backslash or dot characters");
        return false;
    }
    const std::vector<CImageInfo> images = m_images.Images();
    for (int i = 0; i < static_cast<int>(images.size()); ++i) {
        const IGroupedDocument* pDoc = images[i].pDoc;
        // Compares with the other open, never-saved documents only. An image that has a path may
        // share the name.
        if (i != nData && pDoc != nullptr && pDoc->GroupPath().empty() && pDoc->GroupName() == strText) {
            m_host.ShowMessage("Duplicate image name");
            return false;
        }
    }
    return true;
}

void CGroupsTreeModel::ApplyLabelEdit(tTreeItem item, const std::string& strText)
{
    const int nData = static_cast<int>(m_widget.ItemData(item));
    if (Level(item) == 1) {
        // The array has to hold the new name first, because MoveGroupItem reads the text of the
        // new item from it. If the rename is refused, the tree is left alone.
        if (!m_images.RenameGroup(nData, strText))
            return;
        MoveGroupItem(item, m_widget.Parent(item));
        return;
    }
    const CImageInfo info = m_images.Image(nData);
    if (info.pDoc == nullptr)
        return;
    m_host.RenameDocument(*info.pDoc, strText);
    // Set before the item is made again, so that it is inserted with the new title and sorted by
    // it.
    m_images.SetImageTitle(nData, strText);
    MoveImageItem(item, m_widget.Parent(item), true);
}

// Allows a drag only for an image in a session group that is not built in and has no other images.
// An open document must also not be in use by a script.
bool CGroupsTreeModel::CanDrag(tTreeItem item) const
{
    if (m_script.IsScriptRunning() || !m_host.IsOperationIdle() || Level(item) != 2)
        return false;
    const CImageInfo info = m_images.Image(static_cast<int>(m_widget.ItemData(item)));
    if (m_widget.Parent(m_widget.Parent(item)) != m_headings[GroupSession] || IsBuiltInGroup(info.nGroup) ||
        m_images.GroupHasImages(info.nGroup, false, true))
        return false;
    return info.pDoc == nullptr || !m_host.IsUsedByScript(*info.pDoc);
}

void CGroupsTreeModel::Drop(tTreeItem dragged, tTreeItem target)
{
    // Tested again at the drop, since a script or an operation may have started after the drag
    // began.
    if (!CanDrag(dragged))
        return;
    const int nLevel = Level(target);
    if (nLevel < 1)
        return;
    if (nLevel == 2)
        target = m_widget.Parent(target);
    const int nTarget = static_cast<int>(m_widget.ItemData(target));
    const tTreeItem oldGroupItem = m_widget.Parent(dragged);
    // The target must be another session group that is not built in; dropping an image on its own
    // group or beside itself changes nothing.
    if (target == oldGroupItem || m_widget.Parent(target) != m_headings[GroupSession] || IsBuiltInGroup(nTarget))
        return;
    const int nImage = static_cast<int>(m_widget.ItemData(dragged));
    // Expanded before the move, so that a mark carried over lands on the image and not on its
    // group.
    m_widget.Expand(target);
    MoveImageItem(dragged, target, true);
    // The dragged image was the only one in its group, so this normally removes the old group
    // item.
    PlaceGroupItem(oldGroupItem);
    IGroupedDocument* pDoc = m_images.Image(nImage).pDoc;
    if (pDoc == nullptr)
        return;
    m_host.BringToFront(*pDoc);
    if (IGroupedDocument* pPartner = m_host.OtherOpenDocOfGroup(*pDoc, nTarget); pPartner != nullptr)
        m_host.ShowMultiple(*pDoc, pPartner);
}

// Re-marks in two cases: the bold group was expanded, so the mark goes down to its image, or the
// group above the bold image was collapsed, so the mark goes up to the group. Other items leave
// the mark where it is.
void CGroupsTreeModel::ItemExpanded(tTreeItem item)
{
    if (m_marked == 0 || m_nMarkedImage < 0)
        return;
    const bool bMarkedExpanded = item == m_marked && m_widget.IsExpanded(item);
    const bool bParentCollapsed = m_widget.Parent(m_marked) == item && !m_widget.IsExpanded(item);
    if (bMarkedExpanded || bParentCollapsed)
        SelectImageItem(m_nMarkedImage);
}
