/*
 * Drives the FITS card editor through the calls a user's clicks and typing lead to, and checks the
 * resulting rows, fields, selection and messages. Apart from the number grammar and the empty
 * header, the tests start from the same eight cards, and the row numbers they click depend on that
 * order. A new card goes through opening the keyword list, typing the keyword, filling in value
 * and comment, and storing. An existing card is clicked, edited and stored. Tests build their own
 * editors, so no state passes between them.
 */
#include "imagefiles/dialogs/FITSHeaderEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Editor = CFITSHeaderEditor;

// SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2, OBJECT, COMMENT, END.
CFITSDesc SmallHeader()
{
    // Tests click these cards by index: 0 to 4 are the structural cards, 5 is OBJECT, 6 COMMENT
    // and 7 END. A card inserted here shifts those numbers.
    CFITSDesc desc;
    auto& cards = desc.Cards();
    cards.push_back(CFITSCard::Logical(KwSimple, -1, true, "conforms"));
    cards.push_back(CFITSCard::Integer(KwBitpix, -1, 16));
    cards.push_back(CFITSCard::Integer(KwNAxis, -1, 2));
    cards.push_back(CFITSCard::Integer(KwNAxisN, 1, 100));
    cards.push_back(CFITSCard::Integer(KwNAxisN, 2, 80));
    // The value is given in its stored form: quotes included, and M42 filled with five blanks to
    // eight characters.
    cards.push_back(CFITSCard::Text(KwObject, -1, "'M42     '", "target"));
    cards.push_back(CFITSCard::Commentary(KwComment, "a note"));
    cards.push_back(CFITSCard::Commentary(KwEnd, ""));
    return desc;
}

// Collects the row keywords in display order, so that one comparison checks both which cards exist
// and where they stand.
std::vector<std::string> Keywords(const Editor& ed)
{
    std::vector<std::string> out;
    for (int n = 0; n < ed.RowCount(); ++n)
        out.push_back(ed.RowKeyword(n));
    return out;
}

// Types a new card's keyword, value and comment and stores it.
Editor::tResult AddCard(Editor& ed, const std::string& strKeyword, const std::string& strValue,
                        const std::string& strComment = {})
{
    // The keyword goes in before the value because it settles the value type and whether the value
    // field takes input at all.
    ed.OpenKeywordList();
    ed.TypeKeyword(strKeyword);
    // An empty argument makes no edit call, so the field keeps what the editor itself put there.
    if (!strValue.empty())
        ed.EditValue(strValue);
    if (!strComment.empty())
        ed.EditComment(strComment);
    return ed.Store();
}

}  // namespace

// An integer is an optional sign and digits. A real may also have one point and an exponent, but
// needs a digit before the exponent and another after it: 5. passes, while e5 and 1e+ do not. Text
// that is an integer also counts as a real.
TEST(FITSHeaderEditorText, NumberGrammar)
{
    struct tCase {
        const char* szText;
        bool bInteger;
        bool bReal;
    };
    const tCase cases[] = {
        {"12", true, true},      {"-12", true, true},     {"+0", true, true},   {"1-2", false, false},
        {"--", false, false},    {"-", false, false},     {"", false, false},   {"1e", false, false},
        {"1.5", false, true},    {".5", false, true},     {"5.", false, true},  {"1.5E-3", false, true},
        {"2e10", false, true},   {"1.2.3", false, false}, {"e5", false, false}, {"1e+", false, false},
        {"1e5e5", false, false}, {"+-1", false, false},
    };
    for (const tCase& c : cases) {
        EXPECT_EQ(IsFITSIntegerText(c.szText), c.bInteger) << c.szText;
        EXPECT_EQ(IsFITSRealText(c.szText), c.bReal) << c.szText;
    }
}

TEST(FITSHeaderEditorValue, ValidateByKind)
{
    struct tCase {
        int nKind;
        const char* szTyped;
        bool bOk;
        const char* szResult;  // the value afterwards, or the message
    };
    // Empty text becomes the default of its kind: F, 0, 0.0 or eight blanks in quotes. A short
    // string is filled to eight characters, so abc gains five blanks; O'Brien has exactly eight
    // once its quote is doubled. Text typed with its quotes is not doubled again, and a missing
    // closing quote is supplied.
    const tCase cases[] = {
        {FITSKindLogical, "t", true, "T"},
        {FITSKindLogical, "TRUE", true, "T"},
        {FITSKindLogical, "FALSE", true, "F"},
        {FITSKindLogical, "yes", false, Editor::MsgValueWrongType},
        {FITSKindLogical, "", true, "F"},
        {FITSKindInteger, "", true, "0"},
        {FITSKindInteger, " 42 ", true, "42"},
        {FITSKindInteger, "1-2", false, Editor::MsgValueWrongType},
        {FITSKindInteger, "--", false, Editor::MsgValueWrongType},
        {FITSKindReal, "", true, "0.0"},
        {FITSKindReal, "1.5e3", true, "1.5E3"},
        {FITSKindReal, "1e", false, Editor::MsgValueWrongType},
        {FITSKindReal, "--", false, Editor::MsgValueWrongType},
        {FITSKindString, "O'Brien", true, "'O''Brien'"},
        {FITSKindString, "'O''Brien'", true, "'O''Brien'"},
        {FITSKindString, "abc", true, "'abc     '"},
        {FITSKindString, "", true, "'        '"},
        {FITSKindString, "'abc", true, "'abc     '"},
        {FITSKindFromValue, "5", false, Editor::MsgSpecifyValueType},
    };
    for (const tCase& c : cases) {
        // A fresh editor for each case keeps one typed value from reaching the next. The kind is
        // passed in, so the case does not depend on the current card.
        Editor ed(SmallHeader());
        ed.EditValue(c.szTyped);
        const Editor::tResult r = ed.ValidateValue(c.nKind);
        EXPECT_EQ(r.bOk, c.bOk) << c.szTyped;
        if (c.bOk)
            EXPECT_EQ(ed.Value(), c.szResult) << c.szTyped;
        else {
            EXPECT_EQ(r.strMessage, c.szResult) << c.szTyped;
            // A refused value sends the focus back to the field that has to be corrected.
            EXPECT_EQ(r.focus, Editor::tFocus::Value);
        }
    }
}

TEST(FITSHeaderEditorValue, QuotedStringMustFitTheCard)
{
    Editor ed(SmallHeader());
    // The longest string that fits: 68 characters and two quotes make 70, which is columns 11 to
    // 80 of the card.
    ed.EditValue(std::string(68, 'x'));
    EXPECT_TRUE(ed.ValidateValue(FITSKindString).bOk);
    EXPECT_EQ(ed.Value().size(), 70u);
    // 35 single quotes double to 105 characters between the quotes: no card holds them.
    std::string strQuotes;
    // With the enclosing quotes the doubled text takes 107 columns, against the 70 that a value
    // can have.
    for (int n = 0; n < 35; ++n)
        strQuotes += "a'";
    ed.EditValue(strQuotes);
    const Editor::tResult r = ed.ValidateValue(FITSKindString);
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.strMessage, Editor::MsgValueTooLong);
}

TEST(FITSHeaderEditorStore, NewCardsArePlacedByTheCurrentCard)
{
    struct tCase {
        const char* szName;
        int nClickRow;
        std::vector<std::string> expected;
    };
    const tCase cases[] = {
        // After a non-structural card.
        {"after OBJECT", 5, {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "OBJECT", "OBSERVER", "COMMENT", "END"}},
        // Past the structural cards that follow a structural one.
        {"from NAXIS2", 4, {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "OBSERVER", "OBJECT", "COMMENT", "END"}},
        {"from SIMPLE", 0, {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "OBSERVER", "OBJECT", "COMMENT", "END"}},
        // Ahead of END.
        {"from END", 7, {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "OBJECT", "COMMENT", "OBSERVER", "END"}},
    };
    for (const tCase& c : cases) {
        Editor ed(SmallHeader());
        // Both flags false make a plain click, which selects this row alone. The first flag
        // extends the selection to a range, the second toggles one row.
        ed.Click(c.nClickRow, false, false);
        const Editor::tResult r = AddCard(ed, "OBSERVER", "Ann");
        ASSERT_TRUE(r.bOk) << c.szName << ": " << r.strMessage;
        EXPECT_EQ(Keywords(ed), c.expected) << c.szName;
        // The stored card becomes the current and sole selected row, and the editor has gone from
        // entering a new card to showing an existing one.
        EXPECT_EQ(ed.RowKeyword(ed.CurrentRow()), "OBSERVER") << c.szName;
        EXPECT_EQ(ed.Selection(), std::vector<int>{ed.CurrentRow()});
        EXPECT_FALSE(ed.EditPending());
        EXPECT_TRUE(ed.ExistingCard());
        // OBSERVER takes a string, so the bare Ann is quoted and filled with five blanks.
        EXPECT_EQ(ed.Card(ed.CurrentRow()).ValueText(), "'Ann     '");
    }
}

TEST(FITSHeaderEditorStore, ExistingCardChangesAndMessages)
{
    Editor ed(SmallHeader());
    ed.Click(5, false, false);  // OBJECT
    // The edit replaces the value in place: the row count stays at 8.
    ed.EditValue("O'Brien");
    ASSERT_TRUE(ed.Store().bOk);
    EXPECT_EQ(ed.RowCount(), 8);
    EXPECT_EQ(ed.Card(5).ValueText(), "'O''Brien'");

    // A keyword that does not parse.
    ed.OpenKeywordList();
    // The blank inside the keyword is what makes it invalid.
    ed.TypeKeyword("BAD KEY");
    Editor::tResult r = ed.Store();
    EXPECT_EQ(r.strMessage, Editor::MsgKeywordNotValid);
    EXPECT_EQ(r.focus, Editor::tFocus::Keyword);

    // An unknown keyword needs a value type for its value.
    ed.TypeKeyword("MYKEY");
    // The editor has no type of its own for this keyword, so the value field stays closed until a
    // type is chosen.
    EXPECT_EQ(ed.ValueType(), Editor::TypeNoValue);
    EXPECT_TRUE(ed.ValueTypesEnabled());
    EXPECT_FALSE(ed.ValueEnabled());
    ed.ChooseValueType(Editor::TypeInteger);
    ed.EditValue("1-2");
    r = ed.Store();
    EXPECT_EQ(r.strMessage, Editor::MsgValueWrongType);
    // The refused store kept the keyword and the chosen type, so correcting the value is enough to
    // store the card.
    ed.EditValue("12");
    ASSERT_TRUE(ed.Store().bOk);
    EXPECT_EQ(ed.Card(ed.CurrentRow()).Kind(), FITSKindInteger);
    EXPECT_EQ(ed.RowKeyword(ed.CurrentRow()), "MYKEY");

    // Typing an eight-character table keyword picks its value type at once.
    ed.OpenKeywordList();
    // Typed in lower case and shown in capitals. The type is known before the field is left or the
    // card stored, because eight characters fill the keyword field.
    ed.TypeKeyword("exposure");
    EXPECT_EQ(ed.Keyword(), "EXPOSURE");
    EXPECT_EQ(ed.ValueType(), Editor::TypeReal);
    EXPECT_TRUE(ed.ValueEnabled());
}

TEST(FITSHeaderEditorStore, StructuralKeywordsKeepTheirValues)
{
    Editor ed(SmallHeader());
    ed.OpenKeywordList();
    // The header says NAXIS is 2, so a third axis is refused as soon as the keyword field is left.
    ed.TypeKeyword("NAXIS3");
    const Editor::tResult left = ed.LeaveKeyword();
    EXPECT_EQ(left.strMessage, Editor::MsgKeywordInvalidForImage);

    // Naming a structural card that exists makes that card current instead of starting a new one.
    ed.TypeKeyword("NAXIS2");
    EXPECT_TRUE(ed.LeaveKeyword().bOk);
    EXPECT_EQ(ed.CurrentRow(), 4);
    // The same 48 characters at which the wrapping test cuts a comment.
    EXPECT_EQ(ed.CommentLimit(), 48);
    EXPECT_FALSE(ed.ValueEnabled());
    // This edit has no effect because the value field is closed: the card keeps 80 while its
    // comment changes.
    ed.EditValue("999");
    ed.EditComment("rows");
    ASSERT_TRUE(ed.Store().bOk);
    EXPECT_EQ(ed.Card(4).ValueText(), "80");
    EXPECT_EQ(ed.Card(4).Comment(), "rows");
    EXPECT_EQ(ed.RowCount(), 8);
}

TEST(FITSHeaderEditorWrap, CommentsSplitIntoShorterCards)
{
    // 60 characters with blanks at 40 and 47: the first card keeps 47.
    const std::string strComment = std::string(40, 'a') + " bbbbbb " + std::string(12, 'c');
    ASSERT_EQ(strComment.size(), 60u);
    Editor ed(SmallHeader());
    ed.Click(5, false, false);
    // The expected split depends on this column: a comment starting there has room for 48
    // characters, so the break falls on the blank at 47 and not on the one at 40.
    ASSERT_EQ(ed.Card(5).CommentCol(), 31);
    ed.EditComment(strComment);
    ASSERT_TRUE(ed.Store().bOk);
    ASSERT_EQ(ed.RowCount(), 9);
    EXPECT_EQ(ed.Card(5).Comment(), std::string(40, 'a') + " bbbbbb");
    // What is left over goes onto a card with a blank keyword, where a comment has more room.
    EXPECT_EQ(ed.Card(6).Id(), KwBlankKeyword);
    EXPECT_EQ(ed.Card(6).Comment(), std::string(12, 'c'));
    EXPECT_EQ(ed.Card(6).CommentCol(), CFITSCard::CommentaryCommentCol);
    // The last card of the split becomes the current one, not the card that was edited.
    EXPECT_EQ(ed.CurrentRow(), 6);

    // A comment without blanks is cut at exactly the width; every card of
    // the result fits its 80 columns.
    Editor ed2(SmallHeader());
    ed2.Click(5, false, false);
    // The typed slash and the blanks after it are dropped. The 200 letters then split as 48 + 69 +
    // 69 + 14, the first width being that of the OBJECT card and 69 that of a continuation card.
    ed2.EditComment("/  " + std::string(200, 'z'));
    ASSERT_TRUE(ed2.Store().bOk);
    EXPECT_EQ(ed2.Card(5).Comment(), std::string(48, 'z'));
    EXPECT_EQ(ed2.Card(6).Comment(), std::string(69, 'z'));
    EXPECT_EQ(ed2.Card(7).Comment(), std::string(69, 'z'));
    EXPECT_EQ(ed2.Card(8).Comment(), std::string(14, 'z'));
    for (int n = 0; n < ed2.RowCount(); ++n)
        EXPECT_EQ(ed2.Card(n).Format().find_last_not_of(' ') < 80, true);
}

TEST(FITSHeaderEditorWrap, ACommentPastColumn73StillEnds)
{
    CFITSDesc desc = SmallHeader();
    auto it = std::next(desc.Cards().begin(), 5);
    // Leaves just a few columns for the comment, so the first card holds one short word.
    it->SetCommentCol(75);
    Editor ed(std::move(desc));
    ed.Click(5, false, false);
    ed.EditComment("one two three four five six seven");
    ASSERT_TRUE(ed.Store().bOk);
    // One continuation card is expected, making 9 rows. The bound catches a split that goes on in
    // tiny pieces.
    EXPECT_LT(ed.RowCount(), 12);
    EXPECT_EQ(ed.Card(5).Comment(), "one");
    EXPECT_EQ(ed.Card(6).Comment(), "two three four five six seven");
}

TEST(FITSHeaderEditorDelete, StopsAtStructuralCards)
{
    Editor ed(SmallHeader());
    ed.Click(3, false, false);  // NAXIS1 alone
    EXPECT_FALSE(ed.CanDelete());

    ed.Click(4, false, false);  // NAXIS2 ...
    ed.Click(5, false, true);   // ... and OBJECT
    // One deletable card in the selection is enough to allow deleting; the structural card
    // selected with it stays.
    ASSERT_TRUE(ed.CanDelete());
    ed.Delete();
    EXPECT_EQ(Keywords(ed),
              (std::vector<std::string>{"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "COMMENT", "END"}));

    // OBJECT above a selected structural card stays; END is never deleted.
    Editor ed2(SmallHeader());
    ed2.Click(5, false, false);
    // Extends the selection from row 5 to row 7, so END is part of it.
    ed2.Click(7, true, false);  // OBJECT, COMMENT, END
    EXPECT_EQ(ed2.Selection(), (std::vector<int>{5, 6, 7}));
    ed2.Delete();
    EXPECT_EQ(Keywords(ed2), (std::vector<std::string>{"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "END"}));
    // The selection is not left empty or pointing at removed rows.
    EXPECT_EQ(ed2.Selection().size(), 1u);
}

TEST(FITSHeaderEditorState, ReadOnlyKeywordListAndSelection)
{
    // The second argument makes the editor read-only: fields still show the clicked card, but
    // edits lead to nothing that could be stored.
    Editor ro(SmallHeader(), false);
    ro.Click(5, false, false);
    EXPECT_FALSE(ro.ValueEnabled());
    EXPECT_FALSE(ro.CommentEnabled());
    EXPECT_FALSE(ro.KeywordEnabled());
    ro.EditValue("x");
    EXPECT_FALSE(ro.CanStore());
    EXPECT_FALSE(ro.CanDelete());
    EXPECT_EQ(ro.Keyword(), "OBJECT");

    Editor ed(SmallHeader());
    const std::vector<std::string> items = ed.KeywordList();
    // The list offers keywords that a user may add. NAXIS and BAYERPAT are left out, and the last
    // entry stands for a keyword of the user's own.
    EXPECT_EQ(items.back(), "<OTHER>");
    EXPECT_NE(std::find(items.begin(), items.end(), "CTYPE1"), items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), "NAXIS"), items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), "BAYERPAT"), items.end());
    ASSERT_TRUE(AddCard(ed, "CTYPE1", "RA").bOk);
    ASSERT_TRUE(AddCard(ed, "CTYPE2", "DEC").bOk);
    // The number comes from the cards in the header: 1 and 2 are taken, so 3 is next.
    EXPECT_EQ(ed.NextFreeKeyword("CTYPE"), "CTYPE3");

    // Ctrl toggles; the last selected row stays selected.
    ed.Click(1, false, false);
    ed.Click(2, false, true);
    EXPECT_EQ(ed.Selection(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(ed.Keyword().empty());  // several rows: fields empty
    ed.Click(1, false, true);
    EXPECT_EQ(ed.Selection(), std::vector<int>{2});
    ed.Click(2, false, true);
    EXPECT_EQ(ed.Selection(), std::vector<int>{2});
    // A row outside the list is ignored and the current row stays.
    ed.Click(99, false, false);
    EXPECT_EQ(ed.CurrentRow(), 2);

    // Esc drops an edit; Store then changes the shown card.
    const std::vector<std::string> rows = Keywords(ed);
    // The row is looked up by name because the two CTYPE cards added above may have shifted it.
    ed.Click(static_cast<int>(std::find(rows.begin(), rows.end(), "OBJECT") - rows.begin()), false, false);
    ed.EditValue("Orion");
    EXPECT_TRUE(ed.Escape());
    EXPECT_EQ(ed.Value(), "'M42     '");
    // The result tells whether an edit was dropped; the second call finds none.
    EXPECT_FALSE(ed.Escape());
}

TEST(FITSHeaderEditorState, AnEmptyHeaderRefusesCleanly)
{
    // Braces are needed here: with parentheses the line would declare a function instead of an
    // editor.
    Editor ed{CFITSDesc()};
    EXPECT_EQ(ed.RowCount(), 0);
    EXPECT_FALSE(ed.CanDelete());
    ed.OpenKeywordList();
    ed.TypeKeyword("NAXIS1");
    EXPECT_EQ(ed.Store().strMessage, Editor::MsgKeywordInvalidForImage);
    ed.TypeKeyword("OBJECT");
    ed.EditValue("M1");
    // With no END card to stand ahead of, the new card simply becomes the first row, and no END is
    // added.
    ASSERT_TRUE(ed.Store().bOk);
    EXPECT_EQ(ed.RowCount(), 1);
    EXPECT_EQ(ed.RowKeyword(0), "OBJECT");
}
