/*
 * Shows the image groups as a tree in a tool window and turns menu, mouse and key events into
 * calls on the tree model. The model holds the rules and changes the tree through the control's
 * widget interface, where an item is passed as a plain integer handle and 0 means none. The
 * control keeps a map from handles to indices that has to follow every insertion and deletion. The
 * frame also observes the images array, from its construction to its destruction, and passes
 * changes to the model on the GUI thread. Closing normally hides the window, so the tree keeps
 * following the array.
 */
#include "app/ui/GroupsMgrFrame.h"

#include "resources/Resources.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/thread.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Pictures of the tree, by tGroupsIcon (4 and 5 are not used).
wxImageList* MakeIcons()
{
    const wxSize size(16, 16);
    // An entry's position is its icon number, so the order must agree with tGroupsIcon.
    const wxArtID art[] = {wxART_FOLDER_OPEN, wxART_NORMAL_FILE, wxART_NORMAL_FILE, wxART_MISSING_IMAGE, wxART_FOLDER,
                           wxART_FOLDER_OPEN, wxART_HARDDISK,    wxART_FOLDER,      wxART_REMOVABLE};
    auto* pList = new wxImageList(size.x, size.y, true, 9);
    for (size_t i = 0; i < std::size(art); ++i) {
        wxBitmap bitmap = wxArtProvider::GetBitmap(art[i], wxART_OTHER, size);
        if (i == IconClosedImage && bitmap.IsOk())
            bitmap = bitmap.ConvertToDisabled();
        // A picture the art provider cannot supply is replaced by a blank one; leaving it out
        // would shift the numbers of all that follow.
        pList->Add(bitmap.IsOk() ? bitmap : wxBitmap(size.x, size.y));
    }
    return pList;
}

wxString FromUtf8(const std::string& str)
{
    return wxString::FromUTF8(str);
}

}  // namespace

CGroupsMgrTreeCtrl::CGroupsMgrTreeCtrl(wxWindow* pParent)
    : wxTreeCtrl(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_EDIT_LABELS | wxTR_HIDE_ROOT | wxTR_SINGLE)
{
    // AssignImageList hands the list over to the control, which deletes it.
    AssignImageList(MakeIcons());
    // The root is hidden by the window style, so the headings added under it appear as the top
    // level.
    m_root = AddRoot("");
}

tTreeItem CGroupsMgrTreeCtrl::AddHeading(const std::string& strText, int nIcon)
{
    // A heading gets no entry in m_data, so ItemData answers -1 for it.
    return Item(AppendItem(m_root, FromUtf8(strText), nIcon, nIcon));
}

tTreeItem CGroupsMgrTreeCtrl::InsertSorted(tTreeItem parent, const std::string& strText, int nIcon, std::intptr_t nData)
{
    // Among the siblings, before the first whose text sorts after this one.
    const wxString strNew = FromUtf8(strText);
    const wxTreeItemId parentId = Id(parent);
    size_t nPos = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(parentId, cookie); child.IsOk(); child = GetNextChild(parentId, cookie)) {
        // The comparison ignores case and stops at a strictly greater text, so an equal text goes
        // after those already there. With children "a" and "C", a new "B" gets position 1 and a
        // new "c" position 2. This relies on the children being in order already.
        if (GetItemText(child).CmpNoCase(strNew) > 0)
            break;
        ++nPos;
    }
    const wxTreeItemId id = InsertItem(parentId, nPos, strNew, nIcon, nIcon);
    m_data[Item(id)] = nData;
    return Item(id);
}

// Reads the children's texts once and merges, where repeated InsertSorted calls would walk all the
// siblings for each new item. The handles are returned in the order of items, not in the order of
// the tree.
std::vector<tTreeItem> CGroupsMgrTreeCtrl::InsertSortedMany(tTreeItem parent, const std::vector<tNewItem>& items)
{
    // The new items sorted among themselves (equal texts keep their order),
    // then merged with the children already there: a new item goes after
    // every child whose text does not sort after it, as InsertSorted puts it.
    const wxTreeItemId parentId = Id(parent);
    // Compared as CmpNoCase compares, through texts lowered once each.
    std::vector<wxString> texts, keys;
    texts.reserve(items.size());
    keys.reserve(items.size());
    for (const tNewItem& item : items) {
        texts.push_back(FromUtf8(item.strText));
        keys.push_back(texts.back().Lower());
    }
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts indices rather than the items, so that each result can be put back at its item's
    // place. The stable sort keeps equal texts in the order given, as one-by-one insertion would.
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a].Cmp(keys[b]) < 0; });
    std::vector<wxString> existing;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(parentId, cookie); child.IsOk(); child = GetNextChild(parentId, cookie))
        existing.push_back(GetItemText(child));

    std::vector<tTreeItem> made(items.size());
    std::size_t nBefore = 0;  // children already there that go before the next new item
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        // The new texts come in ascending order, so nBefore need not go back, and one pass over
        // the old children serves all the new items.
        while (nBefore < existing.size() && existing[nBefore].CmpNoCase(texts[i]) <= 0)
            ++nBefore;
        // The k items inserted so far all stand before this one, so they are added to the old
        // children before it. With "a" and "c" present and "d" and "b" new, "b" gets 1 + 0 = 1 and
        // "d" gets 2 + 1 = 3, which is the end, so it is appended.
        const std::size_t nPos = nBefore + k;
        const wxTreeItemId id = nPos == existing.size() + k
                                    ? AppendItem(parentId, texts[i], items[i].nIcon, items[i].nIcon)
                                    : InsertItem(parentId, nPos, texts[i], items[i].nIcon, items[i].nIcon);
        m_data[Item(id)] = items[i].nData;
        made[i] = Item(id);
    }
    return made;
}

// Drops the map entries of an item and its whole subtree, depth first. Erasing an item that has no
// entry, such as a heading, does nothing.
void CGroupsMgrTreeCtrl::Forget(const wxTreeItemId& id)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(id, cookie); child.IsOk(); child = GetNextChild(id, cookie))
        Forget(child);
    m_data.erase(Item(id));
}

void CGroupsMgrTreeCtrl::DeleteItem(tTreeItem item)
{
    // Has to come before Delete, as the children can no longer be walked afterwards. An entry left
    // behind could also be taken for the data of a later item with the same handle.
    Forget(Id(item));
    Delete(Id(item));
}

void CGroupsMgrTreeCtrl::DeleteChildren(tTreeItem item)
{
    const wxTreeItemId id = Id(item);
    wxTreeItemIdValue cookie;
    // The item itself stays in the tree, so its own entry is kept.
    for (wxTreeItemId child = GetFirstChild(id, cookie); child.IsOk(); child = GetNextChild(id, cookie))
        Forget(child);
    wxTreeCtrl::DeleteChildren(id);
}

void CGroupsMgrTreeCtrl::SetItemText(tTreeItem item, const std::string& strText)
{
    // Changes the text in place and does not move the item among its siblings; a new sort position
    // needs a new insertion.
    wxTreeCtrl::SetItemText(Id(item), FromUtf8(strText));
}

void CGroupsMgrTreeCtrl::SetBold(tTreeItem item, bool bBold)
{
    SetItemBold(Id(item), bBold);
}

void CGroupsMgrTreeCtrl::Expand(tTreeItem item)
{
    wxTreeCtrl::Expand(Id(item));
}

void CGroupsMgrTreeCtrl::Collapse(tTreeItem item)
{
    wxTreeCtrl::Collapse(Id(item));
}

bool CGroupsMgrTreeCtrl::IsExpanded(tTreeItem item) const
{
    return wxTreeCtrl::IsExpanded(Id(item));
}

tTreeItem CGroupsMgrTreeCtrl::Parent(tTreeItem item) const
{
    const wxTreeItemId parent = GetItemParent(Id(item));
    // The hidden root is not shown to callers: a heading's parent is reported as 0.
    return !parent.IsOk() || parent == m_root ? 0 : Item(parent);
}

std::vector<tTreeItem> CGroupsMgrTreeCtrl::Children(tTreeItem item) const
{
    std::vector<tTreeItem> children;
    wxTreeItemIdValue cookie;
    const wxTreeItemId id = Id(item);
    // Direct children only, in the order of the tree. As this is a copy, a caller may delete items
    // while going through it.
    for (wxTreeItemId child = GetFirstChild(id, cookie); child.IsOk(); child = GetNextChild(id, cookie))
        children.push_back(Item(child));
    return children;
}

std::intptr_t CGroupsMgrTreeCtrl::ItemData(tTreeItem item) const
{
    const auto it = m_data.find(item);
    // Group and image indices are expected to be 0 or more, so -1 tells a heading or an item that
    // is gone from one with data.
    return it == m_data.end() ? -1 : it->second;
}

void CGroupsMgrTreeCtrl::EnsureVisible(tTreeItem item)
{
    if (item != 0)
        wxTreeCtrl::EnsureVisible(Id(item));
}

void CGroupsMgrTreeCtrl::Select(tTreeItem item)
{
    SelectItem(Id(item));
}

tTreeItem CGroupsMgrTreeCtrl::Selected() const
{
    const wxTreeItemId id = GetSelection();
    return id.IsOk() && id != m_root ? Item(id) : 0;
}

// The model is given the tree control, so m_pTree must stay declared before m_model: members are
// initialised in the order of declaration. The control is a child window and is deleted with the
// frame.
CGroupsMgrFrame::CGroupsMgrFrame(wxWindow* pParent, CImagesAry& images, IGroupsTreeHost& host,
                                 const IScriptState& script, std::function<void(bool)> onShownChanged)
    : wxFrame(pParent, wxID_ANY, "QuenMark Groups Manager", wxDefaultPosition, wxSize(240, 360),
              wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT),
      m_images(images),
      m_pTree(new CGroupsMgrTreeCtrl(this)),
      m_model(images, *m_pTree, host, script),
      m_onShownChanged(std::move(onShownChanged))
{
    // The menu bar is looked up by name in the loaded resources, so this has to come first.
    LoadProgramResources();
    SetMenuBar(wxXmlResource::Get()->LoadMenuBar("CGroupsMgrMenu"));
    auto* pSizer = new wxBoxSizer(wxVERTICAL);
    pSizer->Add(m_pTree, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    SetSizer(pSizer);
    SetMinClientSize(wxSize(kMinWidth, kMinHeight));

    // The tree is filled before the frame starts observing, so that the first update finds the
    // items already there.
    m_model.FillTree(false);
    m_images.SetObserver(this);

    struct tCommand {
        const char* pszName;
        void (CGroupsTreeModel::*pCommand)();
    };
    static const tCommand commands[] = {
        {"ID_GROUPS_OPEN_IMAGE", &CGroupsTreeModel::OpenImage},
        {"ID_GROUPS_REMOVE_FROM_GROUP", &CGroupsTreeModel::RemoveFromGroup},
        {"ID_GROUPS_FIND_IMAGE", &CGroupsTreeModel::FindImage},
        {"ID_GROUPS_ARCHIVE_GROUP", &CGroupsTreeModel::ArchiveGroup},
        {"ID_GROUPS_DELETE_GROUP", &CGroupsTreeModel::DeleteGroup},
        {"ID_GROUPS_OPEN_ALL", &CGroupsTreeModel::OpenGroupImages},
        {"ID_GROUPS_FULL_PATHS", &CGroupsTreeModel::ToggleFullPathNames},
    };
    for (const tCommand& c : commands) {
        // Copied so that the handler holds the member pointer by value and does not depend on the
        // loop variable.
        const auto pCommand = c.pCommand;
        Bind(
            wxEVT_MENU, [this, pCommand](wxCommandEvent&) { (m_model.*pCommand)(); }, XRCID(c.pszName));
    }
    // Both commands merely open the label editor on the selected item. The rename itself goes
    // through the label edit handlers, just as when the user clicks on the label.
    for (const char* pszRename : {"ID_GROUPS_RENAME_IMAGE", "ID_GROUPS_RENAME_GROUP"}) {
        Bind(
            wxEVT_MENU,
            [this](wxCommandEvent&) {
                if (const tTreeItem item = m_pTree->Selected(); item != 0)
                    m_pTree->EditLabel(CGroupsMgrTreeCtrl::Id(item));
            },
            XRCID(pszRename));
    }
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { HideSelf(); }, XRCID("ID_GROUPS_HIDE"));
    // The states are computed when a menu opens, so changes of selection in between need not touch
    // the menus.
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
        UpdateMenus();
        event.Skip();
    });
    // Closing the window only hides it: it lives as long as the program.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // A close that cannot be vetoed, such as a forced one, goes on to the default handler,
        // which destroys the frame.
        if (event.CanVeto()) {
            event.Veto();
            HideSelf();
        } else {
            event.Skip();
        }
    });
    Bind(wxEVT_CHAR_HOOK, &CGroupsMgrFrame::OnCharHook, this);
    m_pTree->Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, &CGroupsMgrFrame::OnBeginLabelEdit, this);
    m_pTree->Bind(wxEVT_TREE_END_LABEL_EDIT, &CGroupsMgrFrame::OnEndLabelEdit, this);
    m_pTree->Bind(wxEVT_TREE_ITEM_ACTIVATED, &CGroupsMgrFrame::OnActivated, this);
    m_pTree->Bind(wxEVT_TREE_ITEM_EXPANDED, &CGroupsMgrFrame::OnExpandedOrCollapsed, this);
    m_pTree->Bind(wxEVT_TREE_ITEM_COLLAPSED, &CGroupsMgrFrame::OnExpandedOrCollapsed, this);
    m_pTree->Bind(wxEVT_TREE_BEGIN_DRAG, &CGroupsMgrFrame::OnBeginDrag, this);
    m_pTree->Bind(wxEVT_TREE_END_DRAG, &CGroupsMgrFrame::OnEndDrag, this);
}

CGroupsMgrFrame::~CGroupsMgrFrame()
{
    // The array holds a plain pointer to this frame and must let go of it before the frame is
    // gone.
    m_images.SetObserver(nullptr);
}

void CGroupsMgrFrame::ImageUpdated(int nImage, tGroupsUpdate kind)
{
    // The tree is a window: a change made on another thread reaches it on
    // the GUI thread.
    if (!wxThread::IsMain()) {
        // The arguments are captured by value, as the calling thread goes on at once and does not
        // wait for the tree to be updated.
        CallAfter([this, nImage, kind] { m_model.UpdateImageItem(nImage, kind); });
        return;
    }
    m_model.UpdateImageItem(nImage, kind);
}

void CGroupsMgrFrame::Command(const char* pszName)
{
    // Handled before this returns, by the handlers bound in the constructor. Whether the menu item
    // is enabled is not asked here.
    wxCommandEvent event(wxEVT_MENU, XRCID(pszName));
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

void CGroupsMgrFrame::UpdateMenus()
{
    // All the states come from one reading of the model, so the items agree with each other.
    const tGroupsMenuState state = m_model.MenuState();
    wxMenuBar* pBar = GetMenuBar();
    const struct {
        const char* pszName;
        bool bEnable;
    } items[] = {
        {"ID_GROUPS_OPEN_IMAGE", state.bOpenImage},
        {"ID_GROUPS_RENAME_IMAGE", state.bRenameImage},
        {"ID_GROUPS_REMOVE_FROM_GROUP", state.bRemoveFromGroup},
        {"ID_GROUPS_FIND_IMAGE", state.bFindImage},
        {"ID_GROUPS_RENAME_GROUP", state.bRenameGroup},
        {"ID_GROUPS_ARCHIVE_GROUP", state.bArchiveGroup},
        {"ID_GROUPS_DELETE_GROUP", state.bDeleteGroup},
        {"ID_GROUPS_OPEN_ALL", state.bOpenGroupImages},
        {"ID_GROUPS_FULL_PATHS", state.bFullPathEnabled},
    };
    for (const auto& item : items)
        pBar->Enable(XRCID(item.pszName), item.bEnable);
    pBar->Check(XRCID("ID_GROUPS_FULL_PATHS"), state.bFullPathChecked);
    pBar->SetLabel(XRCID("ID_GROUPS_ARCHIVE_GROUP"), wxString::FromUTF8(state.strArchiveText));
}

void CGroupsMgrFrame::OnBeginLabelEdit(wxTreeEvent& event)
{
    // Runs for edits begun by a menu command and by the mouse alike, so the model's answer holds
    // for both.
    if (!m_model.CanEditLabel(CGroupsMgrTreeCtrl::Item(event.GetItem())))
        event.Veto();
}

void CGroupsMgrFrame::OnEndLabelEdit(wxTreeEvent& event)
{
    // The control keeps its own text; an accepted rename is applied once the
    // edit has ended, since it re-inserts the item the control still holds.
    event.Veto();
    if (event.IsEditCancelled())
        return;
    const tTreeItem item = CGroupsMgrTreeCtrl::Item(event.GetItem());
    // The new text is read from the event, because the control still has the old one. It is copied
    // for use after the event is gone.
    const std::string strText = event.GetLabel().ToStdString(wxConvUTF8);
    if (!m_model.AcceptLabelEdit(item, strText))
        return;
    CallAfter([this, item, strText] {
        // The item may have been removed between the end of the edit and this call; ItemData then
        // answers -1 and the rename is dropped.
        if (m_pTree->ItemData(item) >= 0)
            m_model.ApplyLabelEdit(item, strText);
    });
}

void CGroupsMgrFrame::OnActivated(wxTreeEvent& event)
{
    const tTreeItem item = CGroupsMgrTreeCtrl::Item(event.GetItem());
    // Items at other levels are left to the control's own reaction to activation.
    if (m_model.Level(item) != 2) {
        event.Skip();
        return;
    }
    // OpenImage is given no item, so the activated one is made the selection first.
    m_pTree->Select(item);
    m_model.OpenImage();
}

void CGroupsMgrFrame::OnExpandedOrCollapsed(wxTreeEvent& event)
{
    m_model.ItemExpanded(CGroupsMgrTreeCtrl::Item(event.GetItem()));
    event.Skip();
}

void CGroupsMgrFrame::OnBeginDrag(wxTreeEvent& event)
{
    const tTreeItem item = CGroupsMgrTreeCtrl::Item(event.GetItem());
    if (!m_model.CanDrag(item))
        return;
    // Kept here because the event that ends the drag carries the drop target, not the item that
    // was dragged. Without Allow the control starts no drag at all, which is how the return above
    // refuses one.
    m_dragged = item;
    event.Allow();
}

void CGroupsMgrFrame::OnEndDrag(wxTreeEvent& event)
{
    const tTreeItem dragged = m_dragged;
    // Cleared before anything else, so a drop that leads nowhere leaves no old item behind.
    // Releasing outside any item gives an invalid target and changes nothing.
    m_dragged = 0;
    if (dragged == 0 || !event.GetItem().IsOk())
        return;
    m_model.Drop(dragged, CGroupsMgrTreeCtrl::Item(event.GetItem()));
}

void CGroupsMgrFrame::OnCharHook(wxKeyEvent& event)
{
    // F9 hides the window as its Hide command does.
    if (event.GetKeyCode() == WXK_F9) {
        // Returning without Skip uses up the key, so the tree and a label being edited do not
        // receive it.
        Command("ID_GROUPS_HIDE");
        return;
    }
    // Enter and Escape go to a label being edited, and never close the window.
    event.Skip();
}

void CGroupsMgrFrame::HideSelf()
{
    Hide();
    // The callback is optional and may be empty. It is told of hiding only; this class does not
    // report when the window is shown.
    if (m_onShownChanged)
        m_onShownChanged(false);
}
