/*
 * Keeps the state behind a FITS header editor: the cards, the selected rows, the keyword, value
 * and comment fields, and which of these fields may be edited. Selecting a row loads its card into
 * the fields; typing changes the fields alone and marks an edit as pending. Store checks the
 * fields and then changes the card or inserts a new one, while Escape loads the card again and
 * drops the edit. m_bExistingCard tells Store whether the fields belong to the current card or
 * describe a new one. Structural cards are treated apart throughout: their comment can change, but
 * they are neither added nor deleted here.
 */
#include "imagefiles/dialogs/FITSHeaderEditor.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr const char* kOtherItem = "<OTHER>";
constexpr size_t kMaxValueText = 70;    // columns 11 to 80
constexpr size_t kMaxQuotedInner = 68;  // quotes in columns 11 and 80
constexpr int kStructuralCommentLimit = 48;

// Returns a view into the argument, so the caller's text must outlive the result. Text made up of
// blanks and tabs gives an empty view.
std::string_view Trim(std::string_view str)
{
    while (!str.empty() && (str.front() == ' ' || str.front() == '\t'))
        str.remove_prefix(1);
    while (!str.empty() && (str.back() == ' ' || str.back() == '\t'))
        str.remove_suffix(1);
    return str;
}

// Changes ASCII letters only and does not depend on the locale.
std::string Upper(std::string_view str)
{
    std::string out(str);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// Optional sign, then at least one digit; returns the position after them
// or npos.
size_t ScanSignedDigits(std::string_view str, size_t nPos)
{
    if (nPos < str.size() && (str[nPos] == '+' || str[nPos] == '-'))
        ++nPos;
    const size_t nStart = nPos;
    while (nPos < str.size() && IsDigit(str[nPos]))
        ++nPos;
    return nPos > nStart ? nPos : std::string_view::npos;
}

}  // namespace

// The digits must reach the end of the text: "-12" passes, while "+", "12 " and "1.0" do not.
bool IsFITSIntegerText(std::string_view strText)
{
    return !strText.empty() && ScanSignedDigits(strText, 0) == strText.size();
}

// Takes a sign, digits with at most one point, and an optional E exponent. "5.", ".5" and
// "-1.5E+3" pass; "." fails for want of a digit, "1.2.3" because the second point is no exponent
// letter, and "1.5E" because the scan for exponent digits returns npos.
bool IsFITSRealText(std::string_view strText)
{
    size_t nPos = 0;
    if (nPos < strText.size() && (strText[nPos] == '+' || strText[nPos] == '-'))
        ++nPos;
    size_t nDigits = 0;
    bool bPoint = false;
    for (; nPos < strText.size(); ++nPos) {
        const char ch = strText[nPos];
        if (IsDigit(ch))
            ++nDigits;
        else if (ch == '.' && !bPoint)
            bPoint = true;
        else
            break;
    }
    if (nDigits == 0)
        return false;
    if (nPos == strText.size())
        return true;
    if (strText[nPos] != 'e' && strText[nPos] != 'E')
        return false;
    return ScanSignedDigits(strText, nPos + 1) == strText.size();
}

CFITSHeaderEditor::CFITSHeaderEditor(CFITSDesc header, bool bEditable)
    : m_Header(std::move(header)), m_bEditable(bEditable)
{
    if (RowCount() > 0)
        SelectOnly(0);
    LoadSelectedCard();
}

// Accepts 0 to RowCount(); RowCount() itself gives end(), which Store tests for before using the
// position.
CFITSDesc::Position CFITSHeaderEditor::PosOf(int nRow)
{
    return std::next(m_Header.Cards().begin(), nRow);
}

// Needs the number of a row that exists, since the position is dereferenced unchecked.
const CFITSCard& CFITSHeaderEditor::Card(int nRow) const
{
    return *std::next(m_Header.Cards().begin(), nRow);
}

std::string CFITSHeaderEditor::RowValue(int nRow) const
{
    return Card(nRow).ValueText();
}

// One non-structural row in the selection is enough; Delete decides row by row what goes. A
// pending edit has to be stored or dropped first.
bool CFITSHeaderEditor::CanDelete() const
{
    if (!m_bEditable || m_bEditPending)
        return false;
    return std::any_of(m_Selection.begin(), m_Selection.end(),
                       [this](int nRow) { return !Card(nRow).Keyword().bStructural; });
}

// Returns the first gap, not one past the highest number: with NAME1 and NAME3 present, NAME gives
// NAME2. The loop ends because the header holds a finite number of cards.
std::string CFITSHeaderEditor::NextFreeKeyword(const std::string& strName) const
{
    for (int n = 1;; ++n) {
        std::string strCandidate = strName + std::to_string(n);
        const bool bTaken = std::any_of(m_Header.Cards().begin(), m_Header.Cards().end(),
                                        [&](const CFITSCard& card) { return card.GetKeywordText() == strCandidate; });
        if (!bTaken)
            return strCandidate;
    }
}

std::vector<std::string> CFITSHeaderEditor::KeywordList() const
{
    std::vector<std::string> items;
    for (int nRow = 0; nRow < FITSKnownKeywords; ++nRow) {
        const tFITSKeyword& kw = FITSKeywordTable[nRow];
        // The blank keyword has no name to choose; COMMENT stands for it.
        if (!kw.bListed || kw.bStructural || kw.strName.empty())
            continue;
        const std::string strName(kw.strName);
        // Indexed keywords are offered with their next free number, so choosing one does not
        // collide with a card already in the header.
        items.push_back(kw.bIndexed ? NextFreeKeyword(strName) : strName);
    }
    items.emplace_back(kOtherItem);
    return items;
}

// Sets the current row and the selection together but leaves the fields alone; LoadSelectedCard
// has to follow for them to match.
void CFITSHeaderEditor::SelectOnly(int nRow)
{
    m_nCurRow = nRow;
    m_Selection.assign(1, nRow);
}

// Overwrites all the fields, unsaved text included, without touching m_bEditPending. With several
// rows selected, or no rows at all, there is no single card to show, so the fields are blanked and
// disabled.
void CFITSHeaderEditor::LoadSelectedCard()
{
    if (m_Selection.size() >= 2 || RowCount() == 0) {
        m_strKeyword.clear();
        m_strValue.clear();
        m_strComment.clear();
        m_nValueType = TypeNone;
        m_bValueEnabled = m_bCommentEnabled = m_bTypesEnabled = false;
        m_nCommentLimit = 0;
        return;
    }
    const CFITSCard& card = Card(m_nCurRow);
    m_strKeyword = card.GetKeywordText();
    m_strValue = card.ValueText();
    m_strComment = card.Comment();
    // The type shown is the card's kind less one; Store adds the one back.
    m_nValueType = card.Kind() - 1;
    m_bValueEnabled = m_bEditable && card.Keyword().bEditable && card.Kind() != FITSKindNone;
    m_bCommentEnabled = m_bEditable && card.Id() != KwEnd;
    m_bTypesEnabled = m_bEditable && card.Id() == KwOther;
    // A limit of 0 means that EditComment does not cut the text.
    m_nCommentLimit = card.Keyword().bStructural ? kStructuralCommentLimit : 0;
}

// A row number outside the header is ignored. An accepted click drops any pending edit, because
// the fields are loaded afresh.
void CFITSHeaderEditor::Click(int nRow, bool bShift, bool bCtrl)
{
    if (nRow < 0 || nRow >= RowCount())
        return;
    if (bShift && !m_Selection.empty()) {
        // The front entry is the anchor of the range and is pushed first again, so a further
        // shift-click extends from the same row. From row 5, a shift-click on row 2 gives 5, 4, 3,
        // 2.
        const int nFirst = m_Selection.front();
        m_Selection.clear();
        const int nStep = nRow >= nFirst ? 1 : -1;
        for (int n = nFirst;; n += nStep) {
            m_Selection.push_back(n);
            if (n == nRow)
                break;
        }
    } else if (bCtrl) {
        const auto it = std::find(m_Selection.begin(), m_Selection.end(), nRow);
        if (it == m_Selection.end())
            m_Selection.push_back(nRow);
        else if (m_Selection.size() > 1)
            m_Selection.erase(it);
    } else {
        m_Selection.assign(1, nRow);
    }
    m_nCurRow = nRow;
    LoadSelectedCard();
    m_bEditPending = false;
    m_bExistingCard = true;
}

void CFITSHeaderEditor::OpenKeywordList()
{
    if (!m_bEditable)
        return;
    // Text of an edit already under way survives opening the list; otherwise the fields still show
    // the selected card and are cleared for a new one.
    if (!m_bEditPending) {
        m_strKeyword.clear();
        m_strValue.clear();
        m_strComment.clear();
        m_nValueType = TypeNone;
    }
    m_bExistingCard = false;
    m_bEditPending = true;
}

// Leaves m_bValueEnabled and m_bTypesEnabled as they were, so each caller sets both to suit the
// keyword.
void CFITSHeaderEditor::NewCardFields(int nType)
{
    m_strValue.clear();
    m_strComment.clear();
    m_nValueType = nType;
    m_bCommentEnabled = true;
    m_nCommentLimit = 0;
    m_bExistingCard = false;
    m_bEditPending = true;
}

CFITSHeaderEditor::tResult CFITSHeaderEditor::ChooseKeyword(const std::string& strItem)
{
    if (!m_bEditable)
        return {};
    // Nothing chosen and nothing typed cancels the new card and returns to the selected one. If a
    // keyword was typed, an empty choice keeps it and goes on below.
    if (strItem.empty() && m_strKeyword.empty()) {
        LoadSelectedCard();
        m_bExistingCard = true;
        m_bEditPending = false;
        return {true, {}, tFocus::Unchanged};
    }
    const std::string strChosen = strItem.empty() ? m_strKeyword : strItem;
    m_strKeyword = strChosen;
    if (strChosen == kOtherItem) {
        NewCardFields(TypeNone);
        m_bValueEnabled = true;
        m_bTypesEnabled = true;
        return {true, {}, tFocus::Keyword};
    }
    CFITSCard probe;
    const bool bParsed = probe.ParseKeyword(strChosen);
    // A keyword that does not parse is handled like an unknown one: it starts without a value, and
    // the value field stays disabled until a type is chosen.
    const bool bOther = !bParsed || probe.Id() == KwOther;
    NewCardFields(bOther ? TypeNoValue : probe.Kind() - 1);
    const bool bToValue = !bOther && probe.Kind() != FITSKindNone;
    m_bValueEnabled = bToValue;
    m_bTypesEnabled = bOther;
    return {true, {}, bToValue ? tFocus::Value : tFocus::Comment};
}

void CFITSHeaderEditor::TypeKeyword(const std::string& strText)
{
    if (!m_bEditable)
        return;
    // A FITS keyword field is eight characters wide and holds capitals, so longer input is cut and
    // lower case is raised before parsing.
    m_strKeyword = Upper(strText.substr(0, 8));
    CFITSCard probe;
    int nType = TypeNone;
    bool bOther = false;
    if (probe.ParseKeyword(m_strKeyword)) {
        bOther = probe.Id() == KwOther;
        nType = bOther ? TypeNoValue : probe.Kind() - 1;
    }
    // Clears the value and the comment too, so text typed there before a change of keyword is
    // lost.
    NewCardFields(nType);
    m_bTypesEnabled = bOther;
    m_bValueEnabled = nType != TypeNoValue && nType != TypeNone;
}

// Acts only on structural keywords. If the header has such a card, the editor moves to it and
// drops the pending edit; if not, the keyword is refused, because a structural card cannot be
// added. Store uses this to find the card whose comment it changes.
CFITSHeaderEditor::tResult CFITSHeaderEditor::LeaveKeyword()
{
    CFITSCard probe;
    if (!m_bEditable || !probe.ParseKeyword(m_strKeyword) || !probe.Keyword().bStructural)
        return {};
    const std::string strText = probe.GetKeywordText();
    int nRow = 0;
    for (const CFITSCard& card : m_Header.Cards()) {
        if (card.GetKeywordText() == strText) {
            SelectOnly(nRow);
            LoadSelectedCard();
            m_bEditPending = false;
            m_bExistingCard = true;
            return {};
        }
        ++nRow;
    }
    return {false, MsgKeywordInvalidForImage, tFocus::Keyword};
}

void CFITSHeaderEditor::ChooseValueType(int nType)
{
    // The type can be chosen only where the keyword does not settle it.
    if (!m_bEditable || !m_bTypesEnabled)
        return;
    m_nValueType = nType;
    m_bValueEnabled = nType != TypeNoValue;
    m_bEditPending = true;
}

void CFITSHeaderEditor::EditValue(const std::string& strText)
{
    m_strValue = strText.substr(0, kMaxValueText);
    m_bEditPending = true;
}

void CFITSHeaderEditor::EditComment(const std::string& strText)
{
    m_strComment = m_nCommentLimit > 0 ? strText.substr(0, static_cast<size_t>(m_nCommentLimit)) : strText;
    m_bEditPending = true;
}

// Checks the value against nKind and, on success only, replaces m_strValue by the form the card
// will hold. It works on a trimmed copy, so a refused value stays in the field as typed.
CFITSHeaderEditor::tResult CFITSHeaderEditor::ValidateValue(int nKind)
{
    const tResult wrongType{false, MsgValueWrongType, tFocus::Value};
    std::string strValue(Trim(m_strValue));
    if (!strValue.empty()) {
        switch (nKind) {
        // Text whose type is still open cannot be checked, so the user is asked for one; an empty
        // value gets past this point.
        case FITSKindFromValue:
            return {false, MsgSpecifyValueType, tFocus::Value};
        case FITSKindInteger:
            if (!IsFITSIntegerText(strValue))
                return wrongType;
            break;
        case FITSKindReal:
            if (!IsFITSRealText(strValue))
                return wrongType;
            strValue = Upper(strValue);
            break;
        case FITSKindLogical: {
            // Accepts a single T or F in either case, or the full words in capitals; all are
            // stored as one capital letter.
            const bool bChar =
                strValue.size() == 1 && std::string_view("TFtf").find(strValue[0]) != std::string_view::npos;
            if (!bChar && strValue != "TRUE" && strValue != "FALSE")
                return wrongType;
            strValue = Upper(strValue.substr(0, 1));
            break;
        }
        default:
            break;
        }
        if (strValue.size() > kMaxValueText)
            return {false, MsgValueTooLong, tFocus::Value};
    }
    if (nKind == FITSKindString) {
        // Quotes the text: a quoted text loses its own quotes first, and every
        // quote that is not already doubled is doubled.
        std::string_view strInner = strValue;
        if (!strInner.empty() && strInner.front() == '\'') {
            strInner.remove_prefix(1);
            // The closing quote goes only if it is not half of a doubled pair: 'abc' becomes abc,
            // but after the opening quote of 'O'' is removed, O'' keeps both of its quotes.
            if (!strInner.empty() && strInner.back() == '\'' &&
                (strInner.size() < 2 || strInner[strInner.size() - 2] != '\''))
                strInner.remove_suffix(1);
        }
        std::string strQuoted;
        for (size_t n = 0; n < strInner.size(); ++n) {
            strQuoted.push_back(strInner[n]);
            if (strInner[n] == '\'') {
                // Skipping the second quote of a pair keeps it from being doubled again: O'Neil
                // becomes O''Neil, and O''Neil stays as it is. The length limit below therefore
                // counts the doubled quotes.
                if (n + 1 < strInner.size() && strInner[n + 1] == '\'')
                    ++n;
                strQuoted.push_back('\'');
            }
        }
        if (strQuoted.size() > kMaxQuotedInner)
            return {false, MsgValueTooLong, tFocus::Value};
        // Eight characters at least, padded with blanks: M31 gets five, which puts the closing
        // quote in column 20. An empty text becomes eight blanks between quotes.
        if (strQuoted.size() < 8)
            strQuoted.append(8 - strQuoted.size(), ' ');
        strValue = "'" + strQuoted + "'";
    } else if (strValue.empty()) {
        if (nKind == FITSKindInteger)
            strValue = "0";
        else if (nKind == FITSKindReal)
            strValue = "0.0";
        else if (nKind == FITSKindLogical)
            strValue = "F";
    }
    m_strValue = strValue;
    return {};
}

// Writes m_strComment into the current card and moves what does not fit onto new cards after it. A
// leading slash is dropped first. m_nCurRow follows each inserted card, so it ends on the last
// one.
void CFITSHeaderEditor::WrapComment()
{
    if (RowCount() == 0)
        return;
    std::string_view strTrimmed = Trim(m_strComment);
    if (!strTrimmed.empty() && strTrimmed.front() == '/') {
        strTrimmed.remove_prefix(1);
        strTrimmed = Trim(strTrimmed);
    }
    CFITSDesc::Position pos = PosOf(m_nCurRow);
    pos->SetCommentText(strTrimmed);
    for (;;) {
        CFITSCard& card = *pos;
        // The comment starts at its column, or after the value where a long
        // value runs past that column.
        int nCol = card.CommentCol();
        // Values start at offset 10, so a value of 30 characters lets the comment begin no earlier
        // than 10 + 30 + 1 = 41, leaving 79 - 41 = 38 characters. A value of 70 characters leaves
        // a width of 0, and the whole comment moves to the next cards.
        if (card.Kind() != FITSKindNone && !card.IsUndefined())
            nCol = std::max(nCol, 10 + static_cast<int>(card.ValueText().size()) + 1);
        const int nWidth = std::max(0, 79 - nCol);
        // Held as a separate string because strHead points into it while SetCommentText changes
        // the card.
        const std::string strText = card.Comment();
        if (static_cast<int>(strText.size()) <= nWidth)
            break;
        size_t nSplit = static_cast<size_t>(nWidth);
        // Looks back from the width for a blank to break at. If there is none at offset 6 or
        // later, the text is cut at the full width, even inside a word. Starting at nSplit stays
        // within the text, which is longer than the width here.
        for (size_t n = nSplit; n >= 6 && n > 0; --n)
            if (strText[n] == ' ') {
                nSplit = n;
                break;
            }
        std::string_view strHead = std::string_view(strText).substr(0, nSplit);
        while (!strHead.empty() && strHead.back() == ' ')
            strHead.remove_suffix(1);
        std::string_view strRest = std::string_view(strText).substr(nSplit);
        while (!strRest.empty() && strRest.front() == ' ')
            strRest.remove_prefix(1);
        const std::string strRestCopy(strRest);
        card.SetCommentText(strHead);
        // Continuation cards are commentary cards with their text from
        // column 11, so each holds 69 characters and the rest shrinks.
        CFITSCard next = CFITSCard::Commentary(KwBlankKeyword, {});
        next.SetCommentText(strRestCopy);
        next.SetCommentCol(CFITSCard::CommentaryCommentCol);
        // The next pass works on the inserted card, which may overflow in its turn.
        pos = m_Header.Cards().insert(std::next(pos), std::move(next));
        ++m_nCurRow;
    }
}

// The keyword and the value are checked before a non-structural card is changed or inserted, so a
// refusal leaves the header as it was and names the field to return to.
CFITSHeaderEditor::tResult CFITSHeaderEditor::Store()
{
    if (!CanStore())
        return {};
    CFITSCard card;
    if (!card.ParseKeyword(m_strKeyword))
        return {false, MsgKeywordNotValid, tFocus::Keyword};

    if (card.Keyword().bStructural) {
        // Only the comment of a structural card changes.
        if (RowCount() == 0 || CurCard().GetKeywordText() != card.GetKeywordText()) {
            const tResult found = LeaveKeyword();
            if (!found.bOk)
                return found;
        }
        WrapComment();
        SelectOnly(m_nCurRow);
        LoadSelectedCard();
        m_bEditPending = false;
        m_bExistingCard = true;
        return {true, {}, tFocus::Keyword};
    }

    // A copy, so that setting the kind of an unknown keyword from the chosen type does not alter
    // the card's own keyword entry.
    tFITSKeyword keyword = card.Keyword();
    if (keyword.nKind == FITSKindNone)
        m_strValue.clear();
    else if (keyword.nId == KwOther)
        keyword.nKind = m_nValueType + 1;
    const tResult valid = ValidateValue(keyword.nKind);
    if (!valid.bOk)
        return valid;

    if (m_bExistingCard && RowCount() > 0 && CurCard().GetKeywordText() == card.GetKeywordText()) {
        CFITSCard& cur = CurCard();
        const int nCol = cur.CommentCol();
        // The comment is passed empty because WrapComment writes it from m_strComment below. The
        // comment column is saved and put back so that the card keeps its layout.
        cur.Set(keyword, card.Name(), m_strValue, cur.Index(), {});
        cur.SetCommentCol(nCol);
    } else {
        // A new card goes after a non-structural current card; after a
        // structural one it goes past the structural cards that follow, but
        // always ahead of END.
        int nRow = m_nCurRow;
        // With rows structural, structural, other, END and row 0 current, the new card lands at
        // row 2. With END current the loop stops at once, and the card goes in just ahead of it.
        CFITSDesc::Position pos = PosOf(nRow);
        if (pos != m_Header.Cards().end() && (pos->Keyword().bStructural || pos->Id() == KwEnd)) {
            while (pos != m_Header.Cards().end() && pos->Keyword().bStructural && pos->Id() != KwEnd) {
                ++pos;
                ++nRow;
            }
        } else if (pos != m_Header.Cards().end()) {
            ++pos;
            ++nRow;
        }
        CFITSCard fresh;
        fresh.Set(keyword, card.Name(), m_strValue, card.Index(), m_strComment);
        m_Header.Cards().insert(pos, std::move(fresh));
        m_nCurRow = nRow;
        m_bExistingCard = true;
    }
    // Has to run before the reload, which overwrites m_strComment, and before the selection, since
    // wrapping moves m_nCurRow.
    WrapComment();
    SelectOnly(m_nCurRow);
    LoadSelectedCard();
    m_bEditPending = false;
    m_bExistingCard = true;
    return {true, {}, tFocus::Keyword};
}

// Deletes from the bottom up and spares the last row, even when it is selected. The first
// structural row met on the way ends the work, so selected rows above it stay. With ten rows and
// 3, 7 and 9 selected, 7 goes, then 3, and row 9 ends up as row 7.
void CFITSHeaderEditor::Delete()
{
    if (!CanDelete())
        return;
    int nLast = RowCount() - 1;
    for (;;) {
        int nHighest = -1;
        for (int nRow : m_Selection)
            if (nRow != nLast && nRow > nHighest)
                nHighest = nRow;
        if (nHighest < 0 || Card(nHighest).Keyword().bStructural)
            break;
        m_Header.Cards().erase(PosOf(nHighest));
        m_Selection.erase(std::find(m_Selection.begin(), m_Selection.end(), nHighest));
        // The last row moved up with the rows below the deleted one.
        for (int& nRow : m_Selection)
            if (nRow > nHighest)
                --nRow;
        --nLast;
    }
    // The current row may now lie past the end, so it is drawn back to the last row; the lower
    // bound of 0 covers a header left without cards.
    m_nCurRow = std::min(m_nCurRow, RowCount() - 1);
    SelectOnly(std::max(0, m_nCurRow));
    LoadSelectedCard();
    m_bExistingCard = true;
}

// Returns true only if there was a pending edit to drop; otherwise nothing changes.
bool CFITSHeaderEditor::Escape()
{
    if (!m_bEditPending)
        return false;
    m_bEditPending = false;
    LoadSelectedCard();
    m_bExistingCard = true;
    return true;
}
