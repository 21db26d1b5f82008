#pragma once

#include "app/GroupsTreeModel.h"

#include <wx/frame.h>
#include <wx/treectrl.h>

#include <functional>
#include <unordered_map>
#include <memory>

// The Groups Manager's tree control: the widget the tree's rules drive.
class CGroupsMgrTreeCtrl : public wxTreeCtrl, public IGroupsTreeWidget {
public:
    explicit CGroupsMgrTreeCtrl(wxWindow* pParent);

    // The tree control's own overloads stay usable beside the widget's.
    using wxTreeCtrl::Collapse;
    using wxTreeCtrl::DeleteChildren;
    using wxTreeCtrl::EnsureVisible;
    using wxTreeCtrl::Expand;
    using wxTreeCtrl::IsExpanded;
    using wxTreeCtrl::SetItemText;

    tTreeItem AddHeading(const std::string& strText, int nIcon) override;
    tTreeItem InsertSorted(tTreeItem parent, const std::string& strText, int nIcon, std::intptr_t nData) override;
    std::vector<tTreeItem> InsertSortedMany(tTreeItem parent, const std::vector<tNewItem>& items) override;
    void DeleteItem(tTreeItem item) override;
    void DeleteChildren(tTreeItem item) override;
    void SetItemText(tTreeItem item, const std::string& strText) override;
    void SetBold(tTreeItem item, bool bBold) override;
    void Expand(tTreeItem item) override;
    void Collapse(tTreeItem item) override;
    bool IsExpanded(tTreeItem item) const override;
    tTreeItem Parent(tTreeItem item) const override;
    std::vector<tTreeItem> Children(tTreeItem item) const override;
    std::intptr_t ItemData(tTreeItem item) const override;
    void EnsureVisible(tTreeItem item) override;
    void Select(tTreeItem item) override;
    tTreeItem Selected() const override;

    static wxTreeItemId Id(tTreeItem item) { return wxTreeItemId(reinterpret_cast<void*>(item)); }
    static tTreeItem Item(const wxTreeItemId& id) { return reinterpret_cast<tTreeItem>(id.GetID()); }

private:
    void Forget(const wxTreeItemId& id);

    wxTreeItemId m_root;
    // Each item's group or image index.
    std::unordered_map<tTreeItem, std::intptr_t> m_data;
};

// The Groups Manager: a tool window of its own (a frame, so that it carries
// its menu) showing the images array's groups as a tree. Enter and Escape
// never close it; F9 and Options > Hide hide it.
class CGroupsMgrFrame : public wxFrame, public IGroupsObserver {
public:
    static constexpr int kMinWidth = 100;
    static constexpr int kMinHeight = 200;

    // onShownChanged is told when the window hides itself.
    CGroupsMgrFrame(wxWindow* pParent, CImagesAry& images, IGroupsTreeHost& host, const IScriptState& script,
                    std::function<void(bool)> onShownChanged = {});
    ~CGroupsMgrFrame() override;

    // Follows the images array (called on the GUI thread).
    void ImageUpdated(int nImage, tGroupsUpdate kind) override;
    void SelectImage(int nImage) { m_model.SelectImageItem(nImage); }

    CGroupsMgrTreeCtrl& Tree() { return *m_pTree; }
    CGroupsTreeModel& Model() { return m_model; }
    // Runs a menu command as the menu would.
    void Command(const char* pszName);
    // Sets the menus' states as when they open.
    void UpdateMenus();

private:
    void OnBeginLabelEdit(wxTreeEvent& event);
    void OnEndLabelEdit(wxTreeEvent& event);
    void OnActivated(wxTreeEvent& event);
    void OnExpandedOrCollapsed(wxTreeEvent& event);
    void OnBeginDrag(wxTreeEvent& event);
    void OnEndDrag(wxTreeEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void HideSelf();

    CImagesAry& m_images;
    CGroupsMgrTreeCtrl* m_pTree;
    CGroupsTreeModel m_model;
    std::function<void(bool)> m_onShownChanged;
    tTreeItem m_dragged = 0;
};
