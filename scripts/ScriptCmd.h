#pragma once

#include "imagedata/ImageDesc.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CQuenMarkDocData;

// One resolved operand of a command.
struct COperand {
    std::string m_strText;               // as written
    CQuenMarkDocData* m_pDoc = nullptr;  // the image named; the scratch document for _NONE
    std::string m_strValue;              // a label's text or a string without its quotes
};

// One command or directive of a script or of a sequence built by the program.
class CScriptCmd {
public:
    CScriptCmd(std::string strName, std::string strResult1, std::string strResult2, std::string strResult3,
               int nKind = 0, std::unique_ptr<CImageDesc> pDesc = nullptr);

    // 1 when the command's request may create no document and its first
    // result identifier must then name the image of its first operand.
    int m_nKind = 0;
    bool m_bGenerated = false;      // built by the program or merged into a script
    std::string m_strName;          // routine name, or the whole directive line
    std::string m_strResultIDs[3];  // the given ones come first
    std::vector<std::string> m_OperandTexts;
    std::deque<COperand> m_Operands;  // filled by ResolveOperands; taken from the front
    std::vector<std::int32_t> m_Parms;
    std::vector<double> m_NumOperands;         // filled by ResolveOperands
    std::string m_strComment;                  // comment lines, each beginning with '#', joined by '\n'
    std::unique_ptr<CImageDesc> m_pImageDesc;  // a builder's target geometry

    // Result identifiers before the first empty one (0 to 3).
    int GetResultIDCount() const;
    void FreeOperands();

    // The command as the execution pass logs it: "r, g, b = Split[1]( img )".
    std::string CanonicalForm() const;
};

// Removes the first resolved operand and returns its document (null when
// there is no operand left or it names no image).
CQuenMarkDocData* PopOperandDoc(CScriptCmd& cmd);

// The commands of a processor. A list keeps the positions of the other
// commands valid while commands are inserted after the current one.
using CScriptCmdSeq = std::list<std::unique_ptr<CScriptCmd>>;

// One binding of the identifier table: several identifiers naming one image,
// or one identifier naming a label text. A record with a non-empty label
// text is a label record. Identifiers are added through the table
// (CScriptIDRecLst::AddID), which indexes them.
struct CScriptIDRec {
    std::vector<std::string> m_IDs;
    CQuenMarkDocData* m_pDoc = nullptr;  // not owned
    std::string m_strLabel;

    bool IsLabel() const { return !m_strLabel.empty(); }

private:
    friend class CScriptIDRecLst;
    std::uint64_t m_nSeq = 0;  // the record's place in the table's order
};

// The identifier table. Identifiers are compared exactly. The records keep
// the order they were added in, and a look-up answers the first record that
// matches in that order; the look-ups go through hash indexes, so a script
// naming thousands of images costs the same per command as a short one.
class CScriptIDRecLst {
public:
    using tRecs = std::list<CScriptIDRec>;

    CScriptIDRecLst() = default;
    CScriptIDRecLst(const CScriptIDRecLst&) = delete;
    CScriptIDRecLst& operator=(const CScriptIDRecLst&) = delete;

    // The first record an identifier names: an image record holding it among
    // its identifiers, or a label record whose identifier it is.
    CScriptIDRec* FindByID(const std::string& strID);
    CScriptIDRec* FindByDoc(const CQuenMarkDocData* pDoc);
    // Drops the identifier from the first record holding it; a record left
    // with no identifier goes with it.
    void RemoveID(const std::string& strID);
    bool HasImages() const;

    CScriptIDRec& Append(std::string strID, CQuenMarkDocData* pDoc, std::string strLabel = {});
    // One more identifier for a record of this table.
    void AddID(CScriptIDRec& rec, std::string strID);
    // Moves a record of another table to the end of this one.
    void Adopt(CScriptIDRec&& rec);
    void RemoveDoc(const CQuenMarkDocData* pDoc);
    // Removes the records the predicate answers true for, in order.
    void RemoveIf(const std::function<bool(const CScriptIDRec&)>& pred);

    const tRecs& Records() const { return m_recs; }
    tRecs TakeRecords();
    void Clear();

private:
    using tIndex = std::vector<CScriptIDRec*>;  // by record order; a record once per occurrence
    void IndexID(CScriptIDRec& rec, const std::string& strID);
    void UnindexID(CScriptIDRec& rec, const std::string& strID);
    void Unindex(CScriptIDRec& rec);
    void Erase(CScriptIDRec& rec);
    static void Insert(tIndex& index, CScriptIDRec& rec);

    tRecs m_recs;
    std::uint64_t m_nNextSeq = 0;
    std::unordered_map<std::string, tIndex> m_ByID;
    std::unordered_map<const CQuenMarkDocData*, tIndex> m_ByDoc;  // records with an image
    std::unordered_map<const CScriptIDRec*, tRecs::iterator> m_Where;
};
