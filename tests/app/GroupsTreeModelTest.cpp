/*
 * Runs the tree model of the Groups Manager against an in-memory tree, a recording host and a real
 * image array. The fixture writes a groups file with three groups, reads it, and then registers
 * itself as the array's observer, so that each change to an image travels from the array through
 * the fixture to the model, which updates the tree during the same call. The tests act on the
 * array or on the model, then check the tree's items, the array's groups and the calls the host
 * noted. Moving a group to another heading gives it a new item, so tests look items up again after
 * a change.
 */
#include "app/GroupsTreeModel.h"

#include "tests/app/GroupsFakes.h"

#include "imagedata/ImageData.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// An in-memory tree with the platform's sorted insertion.
class CFakeTree : public IGroupsTreeWidget {
public:
    // The parent is 0 for a heading, and the children stand in display order.
    struct tItem {
        tTreeItem parent = 0;
        std::string strText;
        int nIcon = 0;
        std::intptr_t nData = 0;
        bool bBold = false, bExpanded = false;
        std::vector<tTreeItem> children;
    };

    // Ids are counted up from 1 and never given out twice, so 0 can mean no item and an old id
    // cannot come to name a new one. Headings stay in the order they were added, unsorted.
    tTreeItem AddHeading(const std::string& strText, int nIcon) override
    {
        const tTreeItem id = ++m_nNext;
        m_items[id] = {0, strText, nIcon, 0, false, false, {}};
        m_roots.push_back(id);
        return id;
    }
    tTreeItem InsertSorted(tTreeItem parent, const std::string& strText, int nIcon, std::intptr_t nData) override
    {
        const tTreeItem id = ++m_nNext;
        m_items[id] = {parent, strText, nIcon, nData, false, false, {}};
        auto& siblings = m_items.at(parent).children;
        // Finds the first sibling that sorts after the new text, ignoring case, and inserts before
        // it: gone.fit goes ahead of m1.fit. With equal texts the new item lands behind the old
        // one.
        auto pos = std::find_if(siblings.begin(), siblings.end(),
                                [&](tTreeItem s) { return Lower(m_items.at(s).strText) > Lower(strText); });
        siblings.insert(pos, id);
        return id;
    }
    void DeleteItem(tTreeItem item) override
    {
        // Loops over a copy of the item. Each recursive call erases the child from this item's own
        // list, which would invalidate the loop if it walked the original.
        for (tTreeItem child : tItem(m_items.at(item)).children)
            DeleteItem(child);
        // Taken by value, as the item itself is erased further down.
        const tTreeItem parent = m_items.at(item).parent;
        if (parent != 0) {
            auto& siblings = m_items.at(parent).children;
            siblings.erase(std::find(siblings.begin(), siblings.end(), item));
        }
        // A deleted item must not stay selected, or the model would be handed an id that leads
        // nowhere. Deleting a group also clears the selection of an image inside it, through the
        // recursion.
        if (m_selected == item)
            m_selected = 0;
        m_items.erase(item);
    }
    // The accessors from here on use at(), which throws for an unknown id, so a model that keeps
    // using a deleted item fails its test at once.
    void SetItemText(tTreeItem item, const std::string& strText) override { m_items.at(item).strText = strText; }
    void SetBold(tTreeItem item, bool bBold) override { m_items.at(item).bBold = bBold; }
    // Only the flag changes, here and in Collapse. The model is not told, so a test that plays the
    // user's click has to call ItemExpanded itself.
    void Expand(tTreeItem item) override { m_items.at(item).bExpanded = true; }
    void Collapse(tTreeItem item) override { m_items.at(item).bExpanded = false; }
    bool IsExpanded(tTreeItem item) const override { return m_items.at(item).bExpanded; }
    tTreeItem Parent(tTreeItem item) const override { return m_items.at(item).parent; }
    std::vector<tTreeItem> Children(tTreeItem item) const override { return m_items.at(item).children; }
    std::intptr_t ItemData(tTreeItem item) const override { return m_items.at(item).nData; }
    void EnsureVisible(tTreeItem) override {}
    void Select(tTreeItem item) override { m_selected = item; }
    tTreeItem Selected() const override { return m_selected; }

    const tItem& Item(tTreeItem item) const { return m_items.at(item); }
    // Unlike Item, this can be asked about an id that is already deleted.
    bool Exists(tTreeItem item) const { return m_items.count(item) != 0; }
    // The whole tree as text: "heading{group{image*,...},...}" with '*'
    // for bold and '+' for expanded items, icons in brackets.
    std::string Dump() const
    {
        std::string str;
        for (tTreeItem root : m_roots)
            str += DumpItem(root);
        return str;
    }

private:
    static std::string Lower(std::string str)
    {
        // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
        for (char& c : str)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return str;
    }
    // Writes the item and then its children by recursion, as in Orion[0]{o1.fit[2],o2.fit[2]}. A
    // line end follows a heading alone, so each heading takes one line of the dump.
    std::string DumpItem(tTreeItem id) const
    {
        const tItem& item = m_items.at(id);
        std::string str = item.strText + "[" + std::to_string(item.nIcon) + "]";
        if (item.bBold)
            str += "*";
        if (item.bExpanded)
            str += "+";
        if (!item.children.empty()) {
            str += "{";
            for (size_t i = 0; i < item.children.size(); ++i)
                str += (i ? "," : "") + DumpItem(item.children[i]);
            str += "}";
        }
        return str + (m_items.at(id).parent == 0 ? "\n" : "");
    }

    std::map<tTreeItem, tItem> m_items;
    std::vector<tTreeItem> m_roots;
    // The id given out last.
    tTreeItem m_nNext = 0;
    tTreeItem m_selected = 0;
};

// The fixture is itself the observer, so it must outlive the calls the array makes to it; both
// live exactly as long as one test.
class GroupsTree : public ::testing::Test, public IGroupsObserver {
protected:
    void SetUp() override
    {
        // The groups file also lists gone.fit, which is not created here, so that image starts out
        // missing.
        for (const char* name : {"o1.fit", "o2.fit", "m1.fit", "m2.fit", "a1.fit", "a2.fit"})
            std::ofstream(m_dir / name) << "x";
        const std::string d = m_dir.Path().string() + "/";
        // Fixes the numbers used throughout: Orion is group 2, Moon 3 and Andromeda 4, after the
        // two built-in ones; o1 and o2 are images 0 and 1, m1 and m2 are 2 and 3, gone is 4, a1
        // and a2 are 5 and 6.
        std::ofstream(m_dir / "QuenMark.ini")
            << "Group: 1 Orion\nImage: " << d << "o1.fit\nImage: " << d << "o2.fit\nGroup: 2 Moon\nImage: " << d
            << "m1.fit\nImage: " << d << "m2.fit\nImage: " << d << "gone.fit\nGroup: 1 Andromeda\nImage: " << d
            << "a1.fit\nImage: " << d << "a2.fit\n";
        m_images.ReadGroupsFile((m_dir / "QuenMark.ini").string());
        // Registered after the file is read, so the model gets no update about images while the
        // tree is still empty; FillTree then builds everything in one go.
        m_images.SetObserver(this);
        m_model.FillTree(false);
    }
    void ImageUpdated(int nImage, tGroupsUpdate kind) override { m_model.UpdateImageItem(nImage, kind); }

    std::string Path(const char* name) const { return (m_dir / name).string(); }
    // The host owns the document, so the pointer kept by the array stays good for the whole test.
    // The returned reference survives later calls too, since the vector holds pointers and not the
    // documents themselves.
    CGroupsTestDoc& Open(const char* name, int nType = ImgNormal)
    {
        m_host.m_docs.push_back(std::make_unique<CGroupsTestDoc>(Path(name), nType));
        m_images.AddOpenedImage(*m_host.m_docs.back());
        return *m_host.m_docs.back();
    }
    // Looks the group up by name and gives -1 once the name is gone.
    int GroupOf(const char* name) const { return m_images.FindGroup(name); }

    // The order of these members matters: the host takes the array, and the model takes the array,
    // the tree, the host and its script state, so each must be declared after what it refers to.
    CTempDir m_dir;
    CImagesAry m_images;
    CFakeTree m_tree;
    CGroupsTestHost m_host{m_images};
    CGroupsTreeModel m_model{m_images, m_tree, m_host, m_host.m_script};
};

TEST_F(GroupsTree, FilledFromTheGroupsFile)
{
    // Groups and images come out sorted by text, so Andromeda stands first though the file lists
    // it last. Icon 2 marks a closed image whose file is there and 3 the missing one; just the
    // active heading starts expanded.
    EXPECT_EQ(m_tree.Dump(), "Current session groups[6]\n"
                             "Active groups[7]+{Andromeda[0]{a1.fit[2],a2.fit[2]},Orion[0]{o1.fit[2],o2.fit[2]}}\n"
                             "Archived groups[8]{Moon[0]{gone.fit[3],m1.fit[2],m2.fit[2]}}\n");
    const std::string strShort = m_tree.Dump();
    m_model.ToggleFullPathNames();
    // Image 0 is o1.fit, whose label now has the folder in front.
    EXPECT_EQ(m_tree.Item(m_model.ImageItem(0)).strText, Path("o1.fit"));
    // Back to file names: the same tree as before.
    m_model.ToggleFullPathNames();
    EXPECT_EQ(m_tree.Dump(), strShort);
}

TEST_F(GroupsTree, OpeningAndClosingMoveGroupsBetweenHeadings)
{
    // This heading starts collapsed. The checks below expect the bold mark on the image itself,
    // inside an open heading.
    m_tree.Expand(m_model.Heading(GroupSession));
    CGroupsTestDoc& m1 = Open("m1.fit");
    // The archived group comes to the current session, its image in bold.
    EXPECT_EQ(m_images.Group(GroupOf("Moon")).nState, GroupSession);
    EXPECT_EQ(m_tree.Item(m_model.ImageItem(m1.ImageIndex())).nIcon, IconOpenImage);
    EXPECT_TRUE(m_tree.Item(m_model.ImageItem(m1.ImageIndex())).bBold);
    EXPECT_EQ(m_tree.Parent(m_model.GroupItem(GroupOf("Moon"))), m_model.Heading(GroupSession));

    // Collapsing the group moves the mark to it; expanding moves it back.
    const tTreeItem moon = m_model.GroupItem(GroupOf("Moon"));
    m_tree.Collapse(moon);
    m_model.ItemExpanded(moon);
    EXPECT_TRUE(m_tree.Item(moon).bBold);
    m_tree.Expand(moon);
    m_model.ItemExpanded(moon);
    EXPECT_FALSE(m_tree.Item(moon).bBold);
    EXPECT_TRUE(m_tree.Item(m_model.ImageItem(m1.ImageIndex())).bBold);

    // Closing the last open image sends the group to "Active groups".
    m_images.DocClosed(&m1);
    EXPECT_EQ(m_tree.Parent(m_model.GroupItem(GroupOf("Moon"))), m_model.Heading(GroupActive));
    EXPECT_EQ(m_images.Group(GroupOf("Moon")).nState, GroupActive);
    EXPECT_EQ(m_model.MarkedItem(), 0u);

    // An image whose place would be lost leaves the group, and a group left
    // without images leaves the tree.
    CGroupsTestDoc& a1 = Open("a1.fit");
    // This document reports a group offset, so without a usable metrics file its closing costs it
    // the group. Its item then disappears, while a2 keeps Andromeda in the tree.
    a1.m_bMetrics = false;
    m_images.DocClosed(&a1);
    EXPECT_EQ(m_model.ImageItem(a1.ImageIndex()), 0u);
    CGroupsTestDoc& a2 = Open("a2.fit");
    a2.m_bMetrics = false;
    m_images.DocClosed(&a2);
    EXPECT_EQ(m_model.GroupItem(GroupOf("Andromeda")), 0u);
}

TEST_F(GroupsTree, DarkFramesAndNewResults)
{
    m_tree.Expand(m_model.Heading(GroupSession));
    // o1.fit belongs to Orion in the groups file; opened as a dark frame it moves to the built-in
    // group, which gets an item in the tree now that it has an image.
    Open("o1.fit", ImgDarkFrame);
    const tTreeItem darks = m_model.GroupItem(CImagesAry::kDarkFrameGroup);
    // Stops the test here if there is no item, as asking the tree for the parent of 0 would throw.
    ASSERT_NE(darks, 0u);
    EXPECT_EQ(m_tree.Parent(darks), m_model.Heading(GroupSession));
    EXPECT_EQ(m_tree.Children(darks).size(), 1u);

    CGroupsTestDoc result("");
    // The constructor takes the name from the path, so a document without a path has to be named
    // by hand before it is registered.
    result.m_strName = "o1_reg";
    // With -1 no group is chosen, and the image gets a new one called after the document.
    m_images.AddNewImage(result, -1);
    const tTreeItem item = m_model.ImageItem(result.ImageIndex());
    ASSERT_NE(item, 0u);
    EXPECT_EQ(m_tree.Item(m_tree.Parent(item)).strText, "o1_reg");
    EXPECT_TRUE(m_tree.IsExpanded(m_tree.Parent(item)));
}

TEST_F(GroupsTree, MenuStatesAndArchiving)
{
    const tTreeItem orion = m_model.GroupItem(GroupOf("Orion"));
    m_tree.Select(orion);
    tGroupsMenuState state = m_model.MenuState();
    EXPECT_TRUE(state.bArchiveGroup);
    EXPECT_EQ(state.strArchiveText, "Archive");
    EXPECT_FALSE(state.bDeleteGroup) << "only archived groups can be deleted";
    m_model.ArchiveGroup();
    // Archiving moved the group to another heading and so to a new item. The old id is dead, and
    // the selection has to be set again on the new one.
    const tTreeItem archived = m_model.GroupItem(GroupOf("Orion"));
    EXPECT_EQ(m_tree.Parent(archived), m_model.Heading(GroupArchived));
    m_tree.Select(archived);
    state = m_model.MenuState();
    EXPECT_EQ(state.strArchiveText, "Re-activate");
    EXPECT_TRUE(state.bDeleteGroup);

    // A missing image can be found, a present closed one opened.
    m_tree.Select(m_model.ImageItem(4));  // gone.fit
    state = m_model.MenuState();
    EXPECT_TRUE(state.bFindImage);
    // Opening is offered for a missing image as well, because OpenImage then starts by asking for
    // the file.
    EXPECT_TRUE(state.bOpenImage);
    EXPECT_FALSE(state.bRenameImage);
    EXPECT_TRUE(state.bRemoveFromGroup);
    m_host.m_bIdle = false;
    EXPECT_FALSE(m_model.MenuState().bRemoveFromGroup) << "not while an operation runs";

    m_host.m_script.SetScriptRunning(true);
    state = m_model.MenuState();
    // One check for three flags: it fails if any of them is still on while the script runs.
    EXPECT_FALSE(state.bOpenImage || state.bFindImage || state.bFullPathEnabled);
    m_host.m_script.SetScriptRunning(false);

    // Delete: the images leave the group and the name is free again.
    m_tree.Select(m_model.GroupItem(GroupOf("Orion")));
    // Works on the selected group. Its images remain in the array without a group, and their items
    // leave the tree.
    m_model.DeleteGroup();
    EXPECT_EQ(GroupOf("Orion"), -1);
    EXPECT_EQ(m_images.Image(0).nGroup, -1);
    EXPECT_EQ(m_model.ImageItem(0), 0u);
}

TEST_F(GroupsTree, OpenMissingImageOffersFindThenOpens)
{
    m_tree.Select(m_model.ImageItem(4));  // gone.fit
    std::ofstream(m_dir / "found.fit") << "x";
    // What the host will answer when the model asks for the file, in place of a dialog.
    m_host.m_found = Path("found.fit");
    m_model.OpenImage();
    // The find request is the single call on record, as this host does not note the opening
    // itself. That shows in the entry, which now points to a document.
    ASSERT_EQ(m_host.m_calls.size(), 1u);
    EXPECT_EQ(m_host.m_calls[0], "find gone.fit");
    EXPECT_EQ(m_images.Image(4).nLocated, 1);
    // The document is opened under the new path and still lands in entry 4, so the entry must have
    // taken over the found path first.
    EXPECT_NE(m_images.Image(4).pDoc, nullptr) << "opened after it was found";

    // Cancelling Find leaves the image missing and opens nothing.
    CImagesAry& images = m_images;
    const int nBefore = static_cast<int>(m_host.m_docs.size());
    // The file goes after the tree was filled, so the item still looks present; the model has to
    // notice the loss when it tries to open the image.
    std::filesystem::remove(Path("a1.fit"));
    m_tree.Select(m_model.ImageItem(5));
    // No path stands for a cancelled search.
    m_host.m_found.reset();
    m_model.OpenImage();
    EXPECT_EQ(images.Image(5).nLocated, 0);
    EXPECT_EQ(m_tree.Item(m_model.ImageItem(5)).nIcon, IconMissingImage);
    EXPECT_EQ(static_cast<int>(m_host.m_docs.size()), nBefore);
}

TEST_F(GroupsTree, OpenAllGroupImages)
{
    m_tree.Select(m_model.GroupItem(GroupOf("Moon")));
    m_model.OpenGroupImages();
    EXPECT_NE(m_images.Image(2).pDoc, nullptr);
    EXPECT_NE(m_images.Image(3).pDoc, nullptr);
    // Moon also holds the missing gone.fit. The images that are there are opened, and the last
    // call is the one for m2.fit, so the gap brings up no message after it.
    EXPECT_EQ(m_host.m_calls.back(), "front m2.fit");

    std::filesystem::remove(Path("o1.fit"));
    std::filesystem::remove(Path("o2.fit"));
    m_tree.Select(m_model.GroupItem(GroupOf("Orion")));
    m_model.OpenGroupImages();
    // A message box appears when not one image could be opened. The number at the end is the flags
    // argument as the host prints it.
    EXPECT_EQ(m_host.m_calls.back(), "box Open group images: No images in this group could be opened 816");
}

TEST_F(GroupsTree, RenamingLabels)
{
    const tTreeItem orion = m_model.GroupItem(GroupOf("Orion"));
    EXPECT_TRUE(m_model.CanEditLabel(orion));
    EXPECT_FALSE(m_model.CanEditLabel(m_model.Heading(GroupActive)));
    EXPECT_FALSE(m_model.CanEditLabel(m_model.ImageItem(0))) << "a closed image";
    // AcceptLabelEdit judges the new text and explains a refusal through the host; the rename
    // itself is left to ApplyLabelEdit, so both are called in this order.
    EXPECT_FALSE(m_model.AcceptLabelEdit(orion, "Moon"));
    EXPECT_EQ(m_host.m_calls.back(), "message Duplicate group name");
    ASSERT_TRUE(m_model.AcceptLabelEdit(orion, "M42"));
    m_model.ApplyLabelEdit(orion, "M42");
    // A rename keeps the group's number, so index 2 is still the former Orion, with both its
    // images.
    EXPECT_EQ(m_images.Group(2).strName, "M42");
    EXPECT_EQ(m_tree.Item(m_model.GroupItem(2)).strText, "M42");
    EXPECT_EQ(m_tree.Children(m_model.GroupItem(2)).size(), 2u);

    m_tree.Expand(m_model.Heading(GroupSession));
    CGroupsTestDoc result("");
    result.m_strName = "Combine1";
    // The two results get a group each, so the duplicate check further down has to look beyond the
    // image's own group.
    m_images.AddNewImage(result, -1);
    CGroupsTestDoc other("");
    other.m_strName = "Combine2";
    m_images.AddNewImage(other, -1);
    const tTreeItem item = m_model.ImageItem(result.ImageIndex());
    ASSERT_TRUE(m_model.CanEditLabel(item));
    EXPECT_FALSE(m_model.AcceptLabelEdit(item, "stack.fit"));
    EXPECT_EQ(m_host.m_calls.back(), "message Image name should not contain backslash or dot characters");
    EXPECT_FALSE(m_model.AcceptLabelEdit(item, "Combine2"));
    EXPECT_EQ(m_host.m_calls.back(), "message Duplicate image name");
    ASSERT_TRUE(m_model.AcceptLabelEdit(item, "stack"));
    m_model.ApplyLabelEdit(item, "stack");
    // The new name reaches the document through the host's RenameDocument, and the label follows
    // it.
    EXPECT_EQ(result.GroupName(), "stack");
    EXPECT_EQ(m_tree.Item(m_model.ImageItem(result.ImageIndex())).strText, "stack");
}

TEST_F(GroupsTree, DraggingALoneImageIntoAnotherSessionGroup)
{
    m_tree.Expand(m_model.Heading(GroupSession));
    CGroupsTestDoc& o1 = Open("o1.fit");
    CGroupsTestDoc lone("");
    lone.m_strName = "single";
    m_images.AddNewImage(lone, -1);
    const tTreeItem loneItem = m_model.ImageItem(lone.ImageIndex());
    // Orion also holds the closed o2.fit, and a closed image counts as company just as an open one
    // does.
    EXPECT_FALSE(m_model.CanDrag(m_model.ImageItem(o1.ImageIndex()))) << "shares its group";
    ASSERT_TRUE(m_model.CanDrag(loneItem));

    // Onto an active group: nothing.
    m_model.Drop(loneItem, m_model.GroupItem(GroupOf("Andromeda")));
    EXPECT_EQ(GroupOfDoc(m_images, lone), GroupOf("single"));

    // Onto an image of a session group: joins it, the old group goes, and
    // the view shows the new partner.
    m_model.Drop(loneItem, m_model.ImageItem(o1.ImageIndex()));
    EXPECT_EQ(GroupOfDoc(m_images, lone), GroupOf("Orion"));
    EXPECT_EQ(m_model.GroupItem(GroupOf("single")), 0u);
    // The record names the moved document first and its open partner second.
    EXPECT_EQ(m_host.m_calls.back(), "multiple single o1.fit");
}

TEST_F(GroupsTree, RemoveOpenImageFromGroupGivesItAGroupOfItsOwn)
{
    m_tree.Expand(m_model.Heading(GroupSession));
    CGroupsTestDoc& o2 = Open("o2.fit");
    m_tree.Select(m_model.ImageItem(o2.ImageIndex()));
    // The image is open, so it cannot simply be left without a group; it gets one called after its
    // file, without the extension.
    m_model.RemoveFromGroup();
    const int nGroup = GroupOfDoc(m_images, o2);
    EXPECT_EQ(m_images.Group(nGroup).strName, "o2");
    EXPECT_EQ(m_tree.Parent(m_model.GroupItem(nGroup)), m_model.Heading(GroupSession));
    // Orion keeps one closed image and goes back to the active groups.
    EXPECT_EQ(m_tree.Parent(m_model.GroupItem(GroupOf("Orion"))), m_model.Heading(GroupActive));
    // The dash is how the host notes that there is no partner: the image is now alone in its
    // group.
    EXPECT_EQ(m_host.m_calls.back(), "multiple o2.fit -");
}

}  // namespace
