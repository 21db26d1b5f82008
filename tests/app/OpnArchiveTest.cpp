/*
 * Exercises the operation history: records that say which document was made from which others, by
 * what operation and with which settings. Each test fills an archive from fake documents and then
 * queries it by role, result, calibration settings or lineage. An entry is a snapshot of a
 * document's title, path and parameters plus a pointer to it; closing the document clears the
 * pointer and leaves the snapshot. The tests hold on to references to records and entries while
 * more are added, so they rely on these staying in place.
 */
#include "app/OpnArchive.h"

#include "imagedata/ImageDesc.h"
#include "tests/app/FakeDocs.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// "role:title" of every entry, in record order.
std::vector<std::string> Entries(const COpnRec& rec)
{
    // The role number makes the tables below readable: 1 is the result, 2 a source and 3 the
    // second source. An entry made without a document has the title "<NONE>".
    std::vector<std::string> v;
    for (const CDocRec& entry : rec.DocRecs())
        v.push_back(std::to_string(entry.nRole) + ":" + entry.strTitle);
    return v;
}

class CFakeGroups : public IGroupNames {
public:
    std::optional<std::string> GroupName(int nGroup) const override
    {
        // Only group 0 has a name, which is the value the Register record in the FITS history test
        // is made with.
        return nGroup == 0 ? std::optional<std::string>("Reference") : std::nullopt;
    }
};

// A Register source that the history only hands on.
class CFakeSource : public IRegisterSourceDoc {
public:
    // Only the address of this object matters to the test; the null image and map are there to
    // satisfy the interface.
    CShiftMx m_Grid;
    std::string Title() const override { return "M31 light"; }
    const CImageData* Image() const override { return nullptr; }
    const CRegMap* RegMap() const override { return nullptr; }
    const CShiftMx& ShiftMx() const override { return m_Grid; }
    std::array<int, 4> Registered() const override { return {}; }
    std::array<int, 2> RegOffset() const override { return {}; }
};

}  // namespace

TEST(OpnArchive, RecordsAreMadeNewestFirstWithSnapshots)
{
    CFakeDoc a("A", 0), b("B", 1), c("C", 2), r("R", 3);
    a.m_strPath = "/data/A.fit";
    a.m_Parms.m_nCalInterpolation = 2;
    r.m_nType = ImgDarkFrame;
    COpnArchive archive;

    // Each row adds its record through a function, so that the different AddRec overloads can
    // share one set of checks. The rows run in order and fill made, whose indexes are used further
    // down.
    struct tCase {
        const char* pszName;
        std::function<COpnRec&()> add;
        int nType;
        int nValue;
        std::vector<std::string> entries;
    };
    const tCase cases[] = {
        {"opened file", [&]() -> COpnRec& { return archive.AddRec(OpnOpen, &a, -1); }, OpnOpen, -1, {"1:A"}},
        {"calibrate: result, source, second",
         [&]() -> COpnRec& { return archive.AddRec(OpnCalibrate, &b, &a, &r, -1); },
         OpnCalibrate,
         -1,
         {"1:B", "2:A", "3:R"}},
        {"preprocess without a frame",
         [&]() -> COpnRec& { return archive.AddRec(OpnPreprocess, &b, &a, nullptr, -1); },
         OpnPreprocess,
         -1,
         {"1:B", "2:A", "3:<NONE>"}},
        {"the three-document form of another type keeps only the result",
         [&]() -> COpnRec& { return archive.AddRec(OpnRotateFlip, &b, &a, &r, -1); },
         OpnRotateFlip,
         -1,
         {"1:B"}},
        {"register: result and source",
         [&]() -> COpnRec& { return archive.AddRec(OpnRegister, &c, &b, 4); },
         OpnRegister,
         4,
         {"1:C", "2:B"}},
        {"combine: a list of sources",
         [&]() -> COpnRec& {
             return archive.AddRec(OpnCombine, &c, CAppDocLst{&a, &b, &r}, -1);
         },
         OpnCombine,
         -1,
         {"1:C", "2:A", "2:B", "2:R"}},
        {"no result document",
         [&]() -> COpnRec& { return archive.AddRec(OpnMerge, nullptr, CAppDocLst{&a}, -1); },
         OpnMerge,
         -1,
         {"1:<NONE>", "2:A"}},
    };
    std::vector<const COpnRec*> made;
    for (const tCase& c2 : cases) {
        SCOPED_TRACE(c2.pszName);
        COpnRec& rec = c2.add();
        EXPECT_EQ(rec.m_nType, c2.nType);
        EXPECT_EQ(rec.m_nValue, c2.nValue);
        EXPECT_TRUE(rec.m_bValid);
        EXPECT_EQ(Entries(rec), c2.entries);
        // Comparing addresses shows that AddRec returns the stored record itself and not a copy.
        EXPECT_EQ(&archive.Records().front(), &rec) << "new records go to the head";
        made.push_back(&rec);
    }

    // The snapshot does not follow the document.
    COpnRec& opened = *const_cast<COpnRec*>(made[0]);
    // The document is changed after its record was made. The entry must keep the old title and the
    // value 2, because the history describes the state at the time of the operation.
    a.m_strTitle = "A renamed";
    a.m_Parms.m_nCalInterpolation = 1;
    const CDocRec& entry = opened.DocRecs().front();
    EXPECT_EQ(entry.strTitle, "A");
    EXPECT_EQ(entry.m_strPath, "/data/A.fit");
    EXPECT_EQ(entry.parms.m_nCalInterpolation, 2);
    EXPECT_EQ(entry.nImageIndex, 0);
    const CDocRec& none = made[2]->DocRecs().back();
    // An entry without a document has image index -1, which keeps it apart from the valid index 0.
    EXPECT_EQ(none.nImageIndex, -1);
    EXPECT_EQ(none.m_strPath, "");
    EXPECT_EQ(none.m_pDoc, nullptr);

    // Records and entries stay where they are while more are added.
    const CDocRec* pEntry = &made[5]->DocRecs()[2];
    for (int n = 0; n < 200; ++n)
        archive.AddRec(OpnCombine, &c, CAppDocLst{&a, &b}, -1);
    EXPECT_EQ(&made[5]->DocRecs()[2], pEntry);
    EXPECT_EQ(pEntry->strTitle, "B");

    // Walking by type, newest first.
    COpnArchive::Position pos = archive.GetHeadPosition();
    std::vector<const COpnRec*> calibrations;
    while (COpnRec* pRec = archive.GetNextRec(pos, OpnCalibrate))
        calibrations.push_back(pRec);
    EXPECT_EQ(calibrations, std::vector<const COpnRec*>{made[1]});
    pos = archive.GetHeadPosition();
    int nAll = 0;
    while (archive.GetNextRec(pos))
        ++nAll;
    // The 7 records from the table plus the 200 added above.
    EXPECT_EQ(nAll, 207);
}

TEST(OpnArchive, EntryLookups)
{
    CFakeDoc a("A", 0), b("B", 1), c("C", 2), d("D", 3);
    COpnArchive archive;
    // The entries are D as the result at index 0, then the sources A, B and C at 1 to 3. The
    // lookups below follow from this order.
    COpnRec& rec = archive.AddRec(OpnCombine, &d, CAppDocLst{&a, &b, &c}, -1);

    // Role 0 matches any role and a null document matches any document, so this is simply the
    // first entry.
    EXPECT_EQ(rec.FindDocRec(0, nullptr)->strTitle, "D");
    EXPECT_EQ(rec.FindDocRec(HistorySource, nullptr)->strTitle, "A");
    EXPECT_EQ(rec.FindDocRec(HistorySource, &c)->strTitle, "C");
    // The third argument is the index after which the search starts: 1 is A, so the first match is
    // B at index 2.
    EXPECT_EQ(rec.FindDocRec(0, nullptr, 1)->strTitle, "B");
    EXPECT_EQ(rec.FindDocRec(HistoryResult, &a), nullptr);
    EXPECT_EQ(rec.FindDocRec(HistorySecondSource, nullptr), nullptr);
    EXPECT_EQ(rec.GetDocRecCount(0), 4);
    EXPECT_EQ(rec.GetDocRecCount(HistorySource), 3);
    EXPECT_EQ(rec.GetDocRecCount(HistorySecondSource), 0);

    // nPos is both input and output and ends up behind the entry returned. After the last source
    // it is 4, the number of entries, and a further call from there returns null.
    std::size_t nPos = 0;
    std::vector<std::string> titles;
    while (const CDocRec* p = rec.GetNextDocRec(nPos, HistorySource))
        titles.push_back(p->strTitle);
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(nPos, 4u);
    EXPECT_EQ(rec.GetNextDocRec(nPos, 0), nullptr) << "the end stays the end";
}

TEST(OpnArchive, ServesTheRegisterWorkerAndTheFITSHistory)
{
    CFakeDoc src("M31 light", 0), result("M31 light-reg1", 1);
    src.m_strPath = "/data/m31.fit";
    src.m_Parms.m_nDisplaceFn = 1;
    src.m_Parms.m_MatchParms.m_nNoiseCompensation = 1;
    result.m_Parms.m_nDisplaceFn = 1;
    result.m_Parms.m_nRegInterpolation = 2;
    CFakeSource sourceView;
    IRegisterSourceDoc* const pSourceView = &sourceView;
    src.m_pRegisterSource = pSourceView;
    COpnArchive archive;
    // The value 0 is the reference group, which the history cards below turn into the name given
    // by CFakeGroups.
    COpnRec& rec = archive.AddRec(OpnRegister, &result, &src, 0);

    // Register finds its source through the record and writes back the
    // displacement function it used.
    IOpnRecord& forRegister = rec;
    // Seen through the interface, the second argument is again the index to search after. The
    // source is at index 1, so 0 finds it and 1 finds nothing.
    tOpnDocRec* pSource = forRegister.FindDocRec(2);
    ASSERT_NE(pSource, nullptr);
    EXPECT_EQ(pSource->pDoc, pSourceView);
    EXPECT_EQ(pSource->strTitle, "M31 light");
    EXPECT_EQ(forRegister.FindDocRec(2, 0), pSource);
    EXPECT_EQ(forRegister.FindDocRec(2, 1), nullptr);
    // The change goes through the interface pointer and is read back through the record, which
    // shows that both lead to the same entry.
    pSource->parms.m_nDisplaceFn = 3;
    EXPECT_EQ(rec.FindDocRec(HistorySource, &src)->parms.m_nDisplaceFn, 3);
    // Closing the source clears its pointer but not its path, so the history cards made below can
    // still name the source image.
    archive.RemoveDoc(&src);
    EXPECT_EQ(forRegister.FindDocRec(2)->pDoc, nullptr) << "a closed source is no longer offered";

    // The derived FITS header reads the record as it is.
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nWidth = 4;
    desc.m_nHeight = 4;
    CFITSParms fitsParms;
    fitsParms.InitFromImage(desc);
    CFITSDesc header(fitsParms, desc);
    ASSERT_TRUE(AddHistoryCards(header, rec, CFakeGroups()));
    std::vector<std::string> history;
    for (const CFITSCard& card : header.Cards())
        if (card.Id() == KwHistory)
            history.push_back(card.Comment());
    EXPECT_EQ(history, (std::vector<std::string>{"QuenMark operation: Register", "Source image: /data/m31.fit",
                                                 "Reference group: Reference",
                                                 "Parameters: Polynomial/Bilinear/Natural/Level 1"}));
    const std::vector<tHistoryDocInfo> docs = rec.Docs();
    // The infos come in the order of the entries: the result is still open, and the source was
    // closed above.
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_TRUE(docs[0].bDocOpen);
    EXPECT_FALSE(docs[1].bDocOpen);
}

TEST(OpnArchive, FindCalibration)
{
    // The number given to each fake document is its image index, which FindRecByResult uses below
    // to find the records of cal1 (3) and cal2 (4).
    CFakeDoc a("A", 0), r("R", 1), r2("R2", 2), cal1("A-cal1", 3), cal2("A-cal2", 4), calNone("A-cal3", 5);
    cal1.m_Parms.m_nCalInterpolation = 1;
    cal2.m_Parms.m_nCalInterpolation = 1;
    cal2.m_Parms.m_bCalLinearOnly = true;
    COpnArchive archive;
    archive.AddRec(OpnOpen, &a, -1);
    archive.AddRec(OpnCalibrate, &cal1, &a, &r, -1);
    CDocRec* pCal1 = archive.FindRecByResult(3)->ResultRec();

    // The third argument filters on the linear-only setting: -1 takes either, 0 needs it off and 1
    // needs it on. The fourth must equal the interpolation stored in the result's snapshot.
    EXPECT_EQ(archive.FindCalibration(&a, &r, -1, 1), pCal1) << "the same calibration again is found";
    EXPECT_EQ(archive.FindCalibration(&a, nullptr, -1, 1), pCal1) << "any reference";
    EXPECT_EQ(archive.FindCalibration(&a, &r2, -1, 1), nullptr) << "another reference";
    EXPECT_EQ(archive.FindCalibration(&r, &r, -1, 1), nullptr) << "another source";
    EXPECT_EQ(archive.FindCalibration(&a, &r, -1, 2), nullptr) << "the interpolation setting changed";
    EXPECT_EQ(archive.FindCalibration(&a, &r, 0, 1), pCal1);
    EXPECT_EQ(archive.FindCalibration(&a, &r, 1, 1), nullptr) << "not made linear-only";

    archive.AddRec(OpnCalibrate, &cal2, &a, &r, -1);
    CDocRec* pCal2 = archive.FindRecByResult(4)->ResultRec();
    // Both calibrations match here, and the search runs from the newest record, so cal2 hides cal1
    // until the filter or closing cal2 rules it out.
    EXPECT_EQ(archive.FindCalibration(&a, &r, -1, 1), pCal2) << "the newest first";
    EXPECT_EQ(archive.FindCalibration(&a, &r, 0, 1), pCal1);
    EXPECT_EQ(archive.FindCalibration(&a, &r, 1, 1), pCal2);

    archive.RemoveDoc(&cal2);
    EXPECT_EQ(archive.FindCalibration(&a, &r, -1, 1), pCal1) << "a closed result no longer counts";
    EXPECT_EQ(archive.FindCalibration(&a, &r, 1, 1), nullptr);

    // A valid record whose result entry has no document (made without one)
    // is skipped, not read.
    archive.AddRec(OpnCalibrate, nullptr, &a, &r, -1);
    EXPECT_EQ(archive.FindCalibration(&a, &r, -1, 1), pCal1);
    // Neither is a record whose source closed without its result.
    archive.AddRec(OpnCalibrate, &calNone, &a, &r2, -1);
    archive.RemoveDoc(&a);
    EXPECT_EQ(archive.FindCalibration(&a, &r2, -1, 1), nullptr);
    // With a closed, the source entry of cal1's record holds a null pointer. Asking for a null
    // source must not match it, although a null reference means any.
    EXPECT_EQ(archive.FindCalibration(nullptr, nullptr, -1, 1), nullptr);
}

TEST(OpnArchive, HasPreprocess)
{
    CFakeDoc light("L", 0), dark("D", 1), flat("F", 2), result("L-pp", 3);
    COpnArchive archive;
    archive.AddRec(OpnPreprocess, &result, &light, &dark, -1);
    archive.AddRec(OpnCalibrate, &light, &light, &flat, -1);  // another type does not count

    EXPECT_TRUE(archive.HasPreprocess(&light, &dark));
    EXPECT_FALSE(archive.HasPreprocess(&dark, &light)) << "roles matter";
    EXPECT_FALSE(archive.HasPreprocess(&light, &flat));
    // A null document is no wildcard here: both the source and the frame must be given for a
    // match.
    EXPECT_FALSE(archive.HasPreprocess(&light, nullptr));
    EXPECT_FALSE(archive.HasPreprocess(nullptr, &dark));
    archive.RemoveDoc(&result);
    EXPECT_FALSE(archive.HasPreprocess(&light, &dark)) << "the result closed: the record is invalid";
}

TEST(OpnArchive, Lineage)
{
    // Open A (0) and D (3); rotate A into B (1); register B into C (2);
    // combine C and D into E (4); split E into F (5); G (6) names a source
    // (7) that has no record of its own.
    CFakeDoc a("A", 0), b("B", 1), c("C", 2), d("D", 3), e("E", 4), f("F", 5), g("G", 6), h("H", 7);
    COpnArchive archive;
    archive.AddRec(OpnOpen, &a, -1);
    archive.AddRec(OpnOpen, &d, -1);
    archive.AddRec(OpnRotateFlip, &b, &a, -1);
    archive.AddRec(OpnRegister, &c, &b, 0);
    archive.AddRec(OpnCombine, &e, CAppDocLst{&c, &d}, -1);
    archive.AddRec(OpnSplit, &f, &e, -1);
    // For this type the three-document form keeps the source, unlike OpnRotateFlip in the first
    // test. H therefore counts as an ancestor of G without having a record itself.
    archive.AddRec(OpnCropPad, &g, &h, nullptr, -1);

    struct tCase {
        int nA;
        int nB;
        bool bSkipRotation;
        bool bExpected;
    };
    // The walk goes from nB back through the sources. For {0, 5} it runs from F to E, then C, B
    // and A; for {3, 5} it branches at E to D. Skipping rotation refuses only {0, 1}, where B's
    // own record is the rotation.
    const tCase cases[] = {
        {0, 1, false, true},   {0, 1, true, false},  // the rotation made B itself
        {0, 2, true, true},    {0, 2, false, true},  // the flag applies only to B's own record
        {0, 5, true, true},    {3, 5, false, true},   {3, 2, false, false},
        {1, 0, false, false},  {0, 0, false, false},  {0, 3, false, false},  // an opened file comes from nothing
        {5, 0, false, false},  {7, 6, false, true},   {0, 6, false, false},
        {-1, 6, false, false}, {0, -1, false, false}, {0, 99, false, false},
    };
    for (const tCase& c2 : cases)
        EXPECT_EQ(archive.IsDerivedFrom(c2.nA, c2.nB, c2.bSkipRotation), c2.bExpected)
            << c2.nA << " -> " << c2.nB << (c2.bSkipRotation ? " skipping rotation" : "");

    // The lineage outlives the documents: it follows image indexes.
    archive.RemoveDoc(&b);
    archive.RemoveDoc(&c);
    EXPECT_TRUE(archive.IsDerivedFrom(0, 5, false));
    EXPECT_FALSE(archive.FindRecByResult(2)->m_bValid);
    EXPECT_EQ(archive.FindRecByResult(2)->m_nType, OpnRegister) << "invalid records are still found by result";
    // Since -1 marks an entry without a document, it must not be found as a result.
    EXPECT_EQ(archive.FindRecByResult(-1), nullptr);

    // An image index reused for one of its own ancestors makes a loop; the
    // walk ends.
    CFakeDoc x("X", 8), y("Y", 9);
    // X comes from Y and Y from X, so the walk from 8 goes to 9 and back to 8. It has to notice
    // images it has already visited, or looking for 0 would not end.
    archive.AddRec(OpnRotateFlip, &x, &y, -1);
    archive.AddRec(OpnRotateFlip, &y, &x, -1);
    EXPECT_FALSE(archive.IsDerivedFrom(0, 8, false));
    EXPECT_TRUE(archive.IsDerivedFrom(9, 8, false));
    EXPECT_TRUE(archive.IsDerivedFrom(8, 8, false)) << "in a loop an image comes from itself";
}

TEST(OpnArchive, ClosingAndSavingDocuments)
{
    CFakeDoc a("A", 0), b("B", 1), c("C", 2);
    COpnArchive archive;
    COpnRec& openA = archive.AddRec(OpnOpen, &a, -1);
    COpnRec& rotB = archive.AddRec(OpnRotateFlip, &b, &a, -1);
    // A is the second source here, the source of rotB and the result of openA, so closing it later
    // touches all three roles.
    COpnRec& cropC = archive.AddRec(OpnCropPad, &c, &b, &a, -1);

    // Saving B under a name: every entry of B shows it.
    b.m_strTitle = "B.fit";
    b.m_strPath = "/data/B.fit";
    // Entries are found by their document pointer, so B is updated both as the result of rotB and
    // as the source of cropC.
    archive.UpdateDoc(&b);
    EXPECT_EQ(rotB.ResultRec()->strTitle, "B.fit");
    EXPECT_EQ(rotB.ResultRec()->m_strPath, "/data/B.fit");
    EXPECT_EQ(cropC.FindDocRec(HistorySource, &b)->m_strPath, "/data/B.fit");
    EXPECT_EQ(openA.ResultRec()->strTitle, "A") << "other documents' entries stay";

    // Closing A: its entries forget it; only its own record becomes invalid.
    archive.RemoveDoc(&a);
    // A record is invalid once its result has closed. Losing a source, as rotB and cropC do,
    // leaves it valid.
    EXPECT_FALSE(openA.m_bValid);
    EXPECT_TRUE(rotB.m_bValid);
    EXPECT_TRUE(cropC.m_bValid);
    EXPECT_EQ(rotB.FindDocRec(HistorySource, nullptr)->m_pDoc, nullptr);
    EXPECT_EQ(rotB.FindDocRec(HistorySource, nullptr)->strTitle, "A") << "the snapshot stays";
    EXPECT_EQ(cropC.FindDocRec(0, &a), nullptr);
    // The image index stays after closing, which is what the lineage search follows.
    EXPECT_EQ(cropC.FindDocRec(HistorySecondSource, nullptr)->nImageIndex, 0);

    // A document saved after it closed from the history's view changes nothing.
    a.m_strTitle = "A2";
    // No entry points to A any more, so the new title reaches none of them.
    archive.UpdateDoc(&a);
    EXPECT_EQ(openA.ResultRec()->strTitle, "A");
}
