#pragma once

#include "imagefiles/FITSDesc.h"

#include <string>
#include <vector>

// The rules of the FITS header editor, without a window: a copy of a header
// shown as one row per card, the edit fields of the current card, the row
// selection, and the Store and Delete commands. The window shows the rows
// and fields and forwards the user's actions; it shows the message of a
// refused action and puts the focus where the result says.
class CFITSHeaderEditor {
public:
    // Value types as the radio buttons order them; -1 none.
    enum tValueType : int {
        TypeNone = -1,
        TypeInteger = 0,
        TypeReal = 1,
        TypeString = 2,
        TypeLogical = 3,
        TypeNoValue = 4
    };
    // The field that takes the focus after an action.
    enum class tFocus { Unchanged, Keyword, Value, Comment };

    struct tResult {
        bool bOk = true;
        std::string strMessage;  // shown in a message box when not empty
        tFocus focus = tFocus::Unchanged;
    };

    // The messages of refused actions.
    static constexpr const char* MsgKeywordNotValid = "This keyword is not valid.";
    static constexpr const char* MsgKeywordInvalidForImage = "This keyword is invalid for this image.";
    static constexpr const char* MsgValueWrongType = "Value is not of the correct type.";
    static constexpr const char* MsgSpecifyValueType = "Please specify a Value Type";
    static constexpr const char* MsgValueTooLong = "The value is too long for a FITS header card.";

    // Row 0 becomes the current and only selected row.
    explicit CFITSHeaderEditor(CFITSDesc header, bool bEditable = true);

    const CFITSDesc& Header() const { return m_Header; }
    CFITSDesc TakeHeader() { return std::move(m_Header); }
    bool Editable() const { return m_bEditable; }

    // Rows: one per card, in header order.
    int RowCount() const { return static_cast<int>(m_Header.Cards().size()); }
    const CFITSCard& Card(int nRow) const;
    // The three columns of a row: keyword, value, comment.
    std::string RowKeyword(int nRow) const { return Card(nRow).GetKeywordText(); }
    std::string RowValue(int nRow) const;
    std::string RowComment(int nRow) const { return Card(nRow).Comment(); }

    // The current row and the selected rows, in the order they were selected.
    int CurrentRow() const { return m_nCurRow; }
    const std::vector<int>& Selection() const { return m_Selection; }

    // The edit fields.
    const std::string& Keyword() const { return m_strKeyword; }
    const std::string& Value() const { return m_strValue; }
    const std::string& Comment() const { return m_strComment; }
    int ValueType() const { return m_nValueType; }
    bool ExistingCard() const { return m_bExistingCard; }
    bool EditPending() const { return m_bEditPending; }

    // Enable states of the fields and buttons.
    bool KeywordEnabled() const { return m_bEditable; }
    bool ValueEnabled() const { return m_bValueEnabled; }
    bool CommentEnabled() const { return m_bCommentEnabled; }
    bool ValueTypesEnabled() const { return m_bTypesEnabled; }
    // 48 for a structural card, 0 (no limit) otherwise.
    int CommentLimit() const { return m_nCommentLimit; }
    bool CanStore() const { return m_bEditable && m_bEditPending; }
    bool CanDelete() const;

    // The keywords offered in the keyword box: every listed, non-structural
    // keyword of the table (an indexed one with its next free number), then
    // "<OTHER>".
    std::vector<std::string> KeywordList() const;
    // "%s%d" with the name and 1, 2, 3 ... : the first that no card has.
    std::string NextFreeKeyword(const std::string& strName) const;

    // A click on a row: with bShift the rows from the first selected one to
    // the clicked one, with bCtrl the clicked row toggles (it stays when it
    // is the only one); otherwise the clicked row alone. A row outside the
    // rows does nothing.
    void Click(int nRow, bool bShift, bool bCtrl);

    // The keyword box: its list opened, an item chosen from it (the empty
    // text when the list closed on nothing), a keyword typed and the box left.
    void OpenKeywordList();
    tResult ChooseKeyword(const std::string& strItem);
    void TypeKeyword(const std::string& strText);
    tResult LeaveKeyword();

    void ChooseValueType(int nType);
    void EditValue(const std::string& strText);
    void EditComment(const std::string& strText);

    // Stores the fields in the current card or in a new card.
    tResult Store();
    // Deletes the selected non-structural cards from the bottom up, stopping
    // at the first structural one.
    void Delete();
    // Esc: drops a pending edit and shows the current card again; a later
    // edit and Store change that card. False when nothing was pending.
    bool Escape();

    // Splits the current card's comment (taken from the comment field) over
    // as many blank-keyword cards as it needs.
    void WrapComment();
    // Checks and normalises the value field for a value kind.
    tResult ValidateValue(int nKind);

private:
    CFITSDesc::Position PosOf(int nRow);
    CFITSCard& CurCard() { return *PosOf(m_nCurRow); }
    void LoadSelectedCard();
    void NewCardFields(int nType);
    void SelectOnly(int nRow);

    CFITSDesc m_Header;
    bool m_bEditable;
    bool m_bExistingCard = true;
    bool m_bEditPending = false;
    int m_nCurRow = 0;
    std::vector<int> m_Selection;
    std::string m_strKeyword;
    std::string m_strValue;
    std::string m_strComment;
    int m_nValueType = TypeNone;
    bool m_bValueEnabled = false;
    bool m_bCommentEnabled = false;
    bool m_bTypesEnabled = false;
    int m_nCommentLimit = 0;
};

// The value-text tests of the header editor: an integer is an optional sign
// and at least one digit; a real an optional sign, digits with at most one
// '.', at least one digit, and an optional exponent of 'E' or 'e', an
// optional sign and at least one digit.
bool IsFITSIntegerText(std::string_view strText);
bool IsFITSRealText(std::string_view strText);
