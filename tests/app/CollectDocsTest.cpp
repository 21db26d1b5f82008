/*
 * Checks how open documents are picked and ordered. CollectDocuments runs over four templates of
 * fake documents with a table of filter settings, and the resulting titles are compared, order
 * included. One fake object supplies both the document lists and the image groups, so a document's
 * group is found through its image index. GetGroupId and OrderByOverlap are also called directly,
 * the latter on rectangles that overlap, touch, lie apart or have very large areas.
 */
#include "app/CollectDocs.h"

#include "tests/app/FakeDocs.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The documents of the four templates and the images array's groups.
class CFakeDocuments : public IDocumentList, public IImageGroupMap {
public:
    std::map<tDocTemplate, CAppDocLst> m_Templates;
    std::vector<int> m_ImageGroups;  // by image index

    CAppDocLst TemplateDocuments(tDocTemplate nTemplate) const override
    {
        const auto it = m_Templates.find(nTemplate);
        return it == m_Templates.end() ? CAppDocLst() : it->second;
    }
    int ImageCount() const override { return static_cast<int>(m_ImageGroups.size()); }
    // at() throws for a bad index, and -1 turns into a huge unsigned value, so GetGroupId has to
    // test the index against ImageCount() before it asks.
    int ImageGroup(int nImageIndex) const override { return m_ImageGroups.at(static_cast<std::size_t>(nImageIndex)); }
};

// Each pointer is dereferenced, so the null entry placed beside r1 has to be dropped by
// CollectDocuments before its result gets here.
std::vector<std::string> Titles(const CAppDocLst& list)
{
    std::vector<std::string> v;
    for (const IAppDocument* p : list)
        v.push_back(p->Title());
    return v;
}

CFakeDoc Doc(const char* pszTitle, int nIndex, tImageType nType = ImgNormal)
{
    CFakeDoc doc(pszTitle, nIndex);
    doc.m_nType = nType;
    return doc;
}

}  // namespace

TEST(CollectDocuments, Filters)
{
    // Images 0..4 in groups 0, 2, 1, 0, -1; group 2 holds the dark frames.
    CFakeDoc t1 = Doc("t1", 0), t2 = Doc("t2-dark", 1, ImgDarkFrame), j1 = Doc("j1", 2), f1 = Doc("f1-released", 3),
             f2 = Doc("f2-flat", 4, ImgFlatField), f3 = Doc("f3-unregistered", -1), f4 = Doc("f4-loading", 0),
             f5 = Doc("f5-no-view", 0), r1 = Doc("r1", 0);
    f1.m_bData = false;
    // f4 and f5 share index 0 with t1 and so lie in group 0; their load and view state alone keeps
    // them out of the collected titles.
    f4.m_bLoaded = false;
    f5.m_bView = false;
    // f1, f3 and r1 are normal images missing from this set, which separates the answer {t1, j1}
    // from a plain list of normal images.
    t2.m_CompatibleWith = {&t1, &j1};
    CFakeDocuments docs;
    docs.m_ImageGroups = {0, 2, 1, 0, -1};
    // Made in this order, but visited TIFF, JPEG, FITS, Raw.
    docs.m_Templates[TemplateRaw] = {&r1, nullptr};
    docs.m_Templates[TemplateFITS] = {&f1, &f2, &f3, &f4, &f5};
    docs.m_Templates[TemplateJPEG] = {&j1};
    docs.m_Templates[TemplateTIFF] = {&t1, &t2};

    struct tCase {
        const char* pszName;
        IAppDocument* pDoc;
        // -1 sets no group filter, yet frames are still held back unless their own group is -1 or
        // bIncludeCompatible lets them in: f2 passes, t2 in group 2 does not.
        int nGroup;
        // Reverses the group test for normal images, but frames do not come in this way: outside
        // group 0, neither t2 (group 2) nor f2 (group -1) is listed.
        bool bOutside;
        bool bData;
        // The frame is asked about the candidate, not the reverse: a normal fake document answers
        // true for anything, which would let f1, f3 and r1 in.
        IAppDocument* pCompatibleRef;
        // With pDoc null this admits frames of any group; with a loaded pDoc, frames that fit it.
        // A group number still applies: t2 fits j1 but lies in group 2, so the search in group 1
        // finds nothing.
        bool bIncludeCompatible;
        std::vector<std::string> expected;
    };
    const tCase cases[] = {
        {"no filter: normal images and the frames of no group",
         nullptr,
         -1,
         false,
         false,
         nullptr,
         false,
         {"t1", "j1", "f1-released", "f2-flat", "f3-unregistered", "r1"}},
        {"include compatible, no document: every loaded image",
         nullptr,
         -1,
         false,
         false,
         nullptr,
         true,
         {"t1", "t2-dark", "j1", "f1-released", "f2-flat", "f3-unregistered", "r1"}},
        {"one group", nullptr, 0, false, false, nullptr, false, {"t1", "f1-released", "r1"}},
        {"outside a group: no frames of that group",
         nullptr,
         0,
         true,
         false,
         nullptr,
         false,
         {"j1", "f3-unregistered"}},
        {"the dark frames' group", nullptr, 2, false, false, nullptr, false, {"t2-dark"}},
        {"outside the dark frames' group",
         nullptr,
         2,
         true,
         false,
         nullptr,
         false,
         {"t1", "j1", "f1-released", "f3-unregistered", "r1"}},
        {"data present", nullptr, -1, false, true, nullptr, false, {"t1", "j1", "f2-flat", "f3-unregistered", "r1"}},
        {"a document excluded",
         &t1,
         -1,
         false,
         false,
         nullptr,
         false,
         {"j1", "f1-released", "f2-flat", "f3-unregistered", "r1"}},
        {"compatible with a dark frame", nullptr, -1, false, false, &t2, false, {"t1", "j1"}},
        {"frames compatible with a document",
         &t1,
         -1,
         false,
         false,
         nullptr,
         true,
         {"t2-dark", "j1", "f1-released", "f2-flat", "f3-unregistered", "r1"}},
        {"frames compatible with a document, in its group", &j1, 1, false, false, nullptr, true, {}},
        {"a document still loading admits frames only by group",
         &f4,
         -1,
         false,
         false,
         nullptr,
         true,
         {"t1", "j1", "f1-released", "f2-flat", "f3-unregistered", "r1"}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CAppDocLst list;
        CollectDocuments(list, docs, docs, c.pDoc, c.nGroup, c.bOutside, c.bData, c.pCompatibleRef,
                         c.bIncludeCompatible, false);
        EXPECT_EQ(Titles(list), c.expected);
    }

    // The list is appended to; what it held is left alone.
    CAppDocLst list = {&f5};
    CollectDocuments(list, docs, docs, nullptr, 0, false, false, nullptr, false, false);
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"f5-no-view", "t1", "f1-released", "r1"}));
}

TEST(CollectDocuments, GroupOfAnUnregisteredDocumentIsNoGroup)
{
    CFakeDocuments groups;
    groups.m_ImageGroups = {3, -1};
    // Index 1 gives its stored -1; the indices -1, 2 and -7 lie outside the two entries and give
    // -1 without a lookup.
    const std::pair<int, int> cases[] = {{0, 3}, {1, -1}, {-1, -1}, {2, -1}, {-7, -1}};
    for (const auto& [nIndex, nGroup] : cases)
        EXPECT_EQ(GetGroupId(CFakeDoc("x", nIndex), groups), nGroup) << nIndex;
}

TEST(OrderByOverlap, LargestOverlapFirst)
{
    // The reference covers rows 0..100, columns 0..100 of the group.
    CFakeDoc ref = Doc("ref", 0), a = Doc("a-100", 1), b = Doc("b-400", 2), c = Doc("c-400", 3), edge = Doc("edge", 4),
             far = Doc("far", 5), other = Doc("other-group", 6);
    ref.m_rc = {0, 0, 100, 100};
    a.m_rc = {90, 90, 150, 150};     // 10 x 10
    b.m_rc = {-50, 80, 20, 200};     // 20 x 20
    c.m_rc = {80, -10, 120, 10};     // 20 x 20
    edge.m_rc = {100, 0, 200, 100};  // touches along the edge: span 0
    // Both spans are negative here, 100 - 1000 = -900, and their product 810000 would beat every
    // real overlap, so the spans must be tested before multiplying.
    far.m_rc = {1000, 1000, 1100, 1100};
    other.m_rc = {0, 0, 100, 100};

    CAppDocLst list = {&a, &b, &edge, &c, &far};
    OrderByOverlap(list, ref, false);
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"b-400", "c-400", "a-100", "edge", "far"}))
        << "equal areas keep their order; disjoint images follow in theirs";
    list = {&a, &b, &edge, &c, &far};
    OrderByOverlap(list, ref, true);
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"b-400", "c-400", "a-100"}));

    // Through CollectDocuments: a document and its group, the document left out.
    CFakeDocuments docs;
    // The document other has the reference's own rectangle but sits in group 1; without the group
    // filter it would head the list with an area of 10000.
    docs.m_ImageGroups = {0, 0, 0, 0, 0, 0, 1};
    docs.m_Templates[TemplateFITS] = {&a, &ref, &b, &edge, &c, &far, &other};
    CAppDocLst collected;
    CollectDocuments(collected, docs, docs, &ref, 0, false, false, nullptr, false, true);
    EXPECT_EQ(Titles(collected), (std::vector<std::string>{"b-400", "c-400", "a-100"}));
    // Not ordered without a group.
    collected.clear();
    // With group -1 the request for ordering has no effect: template order stays, edge and far are
    // kept, and only ref is missing.
    CollectDocuments(collected, docs, docs, &ref, -1, false, false, nullptr, false, true);
    EXPECT_EQ(Titles(collected), (std::vector<std::string>{"a-100", "b-400", "edge", "c-400", "far", "other-group"}));
}

TEST(OrderByOverlap, AreasBeyond32Bits)
{
    CFakeDoc ref = Doc("ref", 0), big = Doc("big", 1), bigger = Doc("bigger", 2), wide = Doc("wide", 3);
    // The side is 4e9 long, past the signed 32-bit maximum of 2147483647, so even subtracting two
    // coordinates in 32-bit int would overflow.
    ref.m_rc = {-2000000000, -2000000000, 2000000000, 2000000000};
    big.m_rc = {0, 0, 100000, 100000};            // 1e10
    bigger.m_rc = {0, 0, 150000, 100000};         // 1.5e10
    wide.m_rc = {-2000000000, 0, 2000000000, 1};  // 4e9 rows by 1
    CAppDocLst list = {&wide, &big, &bigger};
    OrderByOverlap(list, ref, true);
    // Cut to 32 unsigned bits the areas would be 2115098112, 1410065408 and 4000000000, which
    // would put wide first.
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"bigger", "big", "wide"}));
}
