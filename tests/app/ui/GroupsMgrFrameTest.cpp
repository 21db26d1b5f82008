/*
 * Drives the real groups window and its tree control from a small groups file written to a
 * temporary directory. The fixture loads two groups of two images, builds the frame over that
 * image list and a fake host, and pumps events so pending GUI work is done before a test looks.
 * Tests then act through the tree model, the frame's commands or hand-made wx events, and compare
 * the tree's texts and structure with the image list behind them. Tree items are looked up again
 * after a change, because moving or refilling a group can replace them.
 */
#include "app/ui/GroupsMgrFrame.h"

#include "tests/app/GroupsFakes.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include <fstream>

namespace {

// The same sequences as the tree's rules are tested with, against the real
// tree control.
class GroupsMgrFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"o1.fit", "o2.fit", "m1.fit", "m2.fit"})
            std::ofstream(m_dir / name) << "x";
        // The trailing slash makes d + "o1.fit" equal to (m_dir / "o1.fit").string(), which the
        // full-path checks compare with.
        const std::string d = m_dir.Path().string() + "/";
        std::ofstream(m_dir / "QuenMark.ini")
            << "Group: 1 Orion\nImage: " << d << "o1.fit\nImage: " << d << "o2.fit\nGroup: 2 Moon\nImage: " << d
            << "m1.fit\nImage: " << d << "m2.fit\n";
        m_images.ReadGroupsFile((m_dir / "QuenMark.ini").string());
        m_pFrame =
            new CGroupsMgrFrame(nullptr, m_images, m_host, m_host.m_script, [this](bool bShown) { m_bShown = bShown; });
        m_pFrame->Show();
        PumpFor(std::chrono::milliseconds(20));
    }
    void TearDown() override
    {
        // wx deletes a destroyed frame only when idle, so the pump lets that happen while
        // m_images, m_host and the callback's captured this are still alive.
        m_pFrame->Destroy();
        PumpFor(std::chrono::milliseconds(10));
    }
    std::string Text(tTreeItem item)
    {
        return m_pFrame->Tree().GetItemText(CGroupsMgrTreeCtrl::Id(item)).ToStdString();
    }

    CTempDir m_dir;
    CImagesAry m_images;
    // Built from m_images, so it must stay declared after it.
    CGroupsTestHost m_host{m_images};
    CGroupsMgrFrame* m_pFrame = nullptr;
    // Starts true, so a false value can only come from the frame's callback.
    bool m_bShown = true;
};

TEST_F(GroupsMgrFrame, FillsOpensArchivesAndDeletes)
{
    CGroupsTreeModel& model = m_pFrame->Model();
    CGroupsMgrTreeCtrl& tree = m_pFrame->Tree();
    // Orion, the first group in the file, has index 2 and Moon has 3; images count from 0, so
    // m1.fit is image 2.
    const tTreeItem orion = model.GroupItem(2);
    ASSERT_NE(orion, 0u);
    EXPECT_EQ(Text(tree.Parent(orion)), "Active groups");
    EXPECT_EQ(tree.Children(orion).size(), 2u);
    EXPECT_EQ(Text(tree.Children(orion)[0]), "o1.fit");
    // Full paths and back: each group's items are made again in place.
    model.ToggleFullPathNames();
    ASSERT_EQ(tree.Children(orion).size(), 2u);
    EXPECT_EQ(Text(tree.Children(orion)[0]), (m_dir / "o1.fit").string());
    // The remade item still carries its image index: o2.fit is the second image, hence 1.
    EXPECT_EQ(tree.ItemData(tree.Children(orion)[1]), 1);
    model.ToggleFullPathNames();
    EXPECT_EQ(Text(tree.Children(orion)[1]), "o2.fit");

    // Opening an image through the host moves its group to the session.
    tree.Expand(model.Heading(GroupSession));
    tree.Select(model.ImageItem(2));  // m1.fit, archived
    m_pFrame->Command("ID_GROUPS_OPEN_IMAGE");
    EXPECT_EQ(Text(tree.Parent(model.GroupItem(3))), "Current session groups");
    EXPECT_TRUE(tree.IsBold(CGroupsMgrTreeCtrl::Id(model.ImageItem(2))));

    // Archive through the menu, with the menu's states set as it opens.
    tree.Select(model.GroupItem(2));
    // No menu is really opened here, so the states are refreshed by hand after each selection.
    m_pFrame->UpdateMenus();
    wxMenuBar* pBar = m_pFrame->GetMenuBar();
    EXPECT_TRUE(pBar->IsEnabled(XRCID("ID_GROUPS_ARCHIVE_GROUP")));
    EXPECT_FALSE(pBar->IsEnabled(XRCID("ID_GROUPS_DELETE_GROUP")));
    EXPECT_EQ(pBar->GetLabel(XRCID("ID_GROUPS_ARCHIVE_GROUP")), "Archive");
    m_pFrame->Command("ID_GROUPS_ARCHIVE_GROUP");
    EXPECT_EQ(Text(tree.Parent(model.GroupItem(2))), "Archived groups");
    // Archiving put the group under another heading, so its item is fetched and selected anew.
    tree.Select(model.GroupItem(2));
    m_pFrame->UpdateMenus();
    EXPECT_EQ(pBar->GetLabel(XRCID("ID_GROUPS_ARCHIVE_GROUP")), "Re-activate");
    EXPECT_TRUE(pBar->IsEnabled(XRCID("ID_GROUPS_DELETE_GROUP")));
    m_pFrame->Command("ID_GROUPS_DELETE_GROUP");
    EXPECT_EQ(model.GroupItem(2), 0u);
    // Deleting empties slot 2 without shifting later entries, which is why image 3 is still m2.fit
    // below.
    EXPECT_EQ(m_images.Group(2).strName, "");

    m_pFrame->Command("ID_GROUPS_FULL_PATHS");
    EXPECT_EQ(Text(model.ImageItem(3)), (m_dir / "m2.fit").string());
}

TEST_F(GroupsMgrFrame, RenameIsAppliedAfterTheEditEnds)
{
    CGroupsMgrTreeCtrl& tree = m_pFrame->Tree();
    const tTreeItem orion = m_pFrame->Model().GroupItem(2);
    wxTreeEvent end(wxEVT_TREE_END_LABEL_EDIT, &tree, CGroupsMgrTreeCtrl::Id(orion));
    end.SetLabel("M42");
    // ProcessEvent runs the handler synchronously, so the old name is still there afterwards; the
    // rename needs the event loop to turn.
    tree.GetEventHandler()->ProcessEvent(end);
    EXPECT_FALSE(end.IsAllowed()) << "the control's own edit is refused; the rename comes after";
    EXPECT_EQ(m_images.Group(2).strName, "Orion");
    PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(m_images.Group(2).strName, "M42");
    EXPECT_EQ(Text(m_pFrame->Model().GroupItem(2)), "M42");
    EXPECT_EQ(tree.Children(m_pFrame->Model().GroupItem(2)).size(), 2u);
}

TEST_F(GroupsMgrFrame, MinimumSizeAndHidingInsteadOfClosing)
{
    m_pFrame->SetClientSize(wxSize(10, 10));
    PumpFor(std::chrono::milliseconds(20));
    const wxSize size = m_pFrame->GetClientSize();
    EXPECT_GE(size.x, CGroupsMgrFrame::kMinWidth);
    EXPECT_GE(size.y, CGroupsMgrFrame::kMinHeight);

    // Escape does not close it; F9 hides it; closing only hides it.
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    m_pFrame->GetEventHandler()->ProcessEvent(escape);
    EXPECT_TRUE(m_pFrame->IsShown());
    wxKeyEvent f9(wxEVT_CHAR_HOOK);
    f9.m_keyCode = WXK_F9;
    m_pFrame->GetEventHandler()->ProcessEvent(f9);
    EXPECT_FALSE(m_pFrame->IsShown());
    EXPECT_FALSE(m_bShown);
    // F9 has hidden the frame; it is shown again so that the hiding by Close can be observed.
    m_pFrame->Show();
    // Close returns false when the close event is vetoed, so the frame survives for TearDown to
    // destroy.
    EXPECT_FALSE(m_pFrame->Close());
    EXPECT_FALSE(m_pFrame->IsShown());
}

}  // namespace

// Many items inserted at once land exactly where inserting them one after
// the other would put them: case ignored, equal texts in their order, after
// the children already there that do not sort after them.
TEST_F(GroupsMgrFrame, ManyItemsAtOnceSortAsOneByOne)
{
    CGroupsMgrTreeCtrl& tree = m_pFrame->Tree();
    const tTreeItem heading = m_pFrame->Model().Heading(GroupSession);
    const tTreeItem one = tree.InsertSorted(heading, "one by one", IconGroup, 100);
    const tTreeItem many = tree.InsertSorted(heading, "many at once", IconGroup, 101);
    for (const tTreeItem parent : {one, many})
        for (const char* psz : {"b.fit", "M.fit"})
            tree.InsertSorted(parent, psz, IconClosedImage, 0);
    // With b.fit and M.fit (data 0) already there, both parents should end as a.fit 2, b.fit 0,
    // B.FIT 4, c.fit 6, M.fit 0, m.fit 1, m.fit 5, Z.fit 3.
    const std::vector<IGroupsTreeWidget::tNewItem> items = {
        {"m.fit", IconClosedImage, 1}, {"a.fit", IconClosedImage, 2}, {"Z.fit", IconOpenImage, 3},
        {"B.FIT", IconClosedImage, 4}, {"m.fit", IconClosedImage, 5}, {"c.fit", IconMissingImage, 6}};
    for (const auto& item : items)
        tree.InsertSorted(one, item.strText, item.nIcon, item.nData);
    // The returned items follow the order of the input, not the sorted order, so made[i] belongs
    // to items[i].
    const std::vector<tTreeItem> made = tree.InsertSortedMany(many, items);
    ASSERT_EQ(made.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(Text(made[i]), items[i].strText);
        EXPECT_EQ(tree.ItemData(made[i]), items[i].nData);
    }
    // Pairs each text with its data, since the two m.fit entries differ only by 1 and 5 and a swap
    // would not show in the texts.
    auto listing = [&](tTreeItem parent) {
        std::vector<std::pair<std::string, std::intptr_t>> out;
        for (const tTreeItem child : tree.Children(parent))
            out.emplace_back(Text(child), tree.ItemData(child));
        return out;
    };
    EXPECT_EQ(listing(many), listing(one));
}
