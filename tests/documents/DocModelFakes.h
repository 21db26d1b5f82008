/*
 * Lets document code run without the real application: tDocWorld owns one of each service fake,
 * and Services() hands their addresses to every document that NewDoc makes. A test sets public
 * fields of the fakes before a call and afterwards reads the counters, lists and records the call
 * left behind. The images array and the history keep plain document pointers, which DocClosed and
 * RemoveDoc take out again, while docApp.m_Docs lists the documents that the docs vector owns.
 * WriteTestImage makes predictable files for Open to load, and FileBytes reads a file back raw.
 */
#pragma once

// An application for document tests: the images array, the history, the
// open documents, dialogs and the memory probe as recorders that tests
// steer, and helpers that write small image files.

#include "documents/DocModel.h"
#include "imagedata/ImageMx.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/JPEGImage.h"
#include "imagefiles/PlainImageStore.h"
#include "imagefiles/TIFFImage.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace docfakes {

// Reports a fixed amount of free memory, 16 GiB unless a test lowers it to bring on the question
// about very large images.
class CFakeMemory : public IMemoryProbe {
public:
    std::uint64_t m_nBytes = std::uint64_t(16) << 30;
    std::uint64_t AvailableBytes() const override { return m_nBytes; }
};

// Counts view calls instead of drawing. It is not part of tDocWorld, so a test that wants the
// counts has to make its own.
class CFakeViews : public IDocViews {
public:
    int m_nUpdates = 0, m_nResets = 0, m_nInvalidates = 0;
    void UpdateAllViews() override { ++m_nUpdates; }
    void ResetFirstView() override { ++m_nResets; }
    void InvalidateFirstView(bool) override { ++m_nInvalidates; }
};

// m_Entries and m_Groups grow together, one element each per added image, so a document's
// m_nImageIndex is valid in both. Nothing is erased from either, since that would shift the
// indexes that open documents hold.
class CFakeImages : public IImagesArray {
public:
    std::vector<const CQuenMarkDocModel*> m_Entries;  // index -> document (null once closed)
    std::vector<int> m_Groups;                        // index -> group
    std::vector<std::string> m_GroupNames{"Reference"};
    int m_nUngroupCalls = 0;
    // The indexes passed to ImageUpdated, in call order and with repeats.
    std::vector<int> m_Updated;

    void AddOpenedImage(CQuenMarkDocModel& doc) override { Add(doc, 0); }
    // A negative group falls back to group 0, the one m_GroupNames starts with.
    void AddNewImage(CQuenMarkDocModel& doc, int nGroup) override { Add(doc, nGroup < 0 ? 0 : nGroup); }
    void DocClosed(CQuenMarkDocModel& doc) override
    {
        // Only the pointer is blanked and the slot stays: closing the first of three images leaves
        // the others at 1 and 2. The slot keeps its group too, so GroupHasImages goes on counting
        // it.
        for (auto& p : m_Entries)
            if (p == &doc)
                p = nullptr;
    }
    void UngroupOtherCopies(CQuenMarkDocModel&) override { ++m_nUngroupCalls; }
    void ImageUpdated(int nIndex) override { m_Updated.push_back(nIndex); }
    // An index out of range on either side gives -1 here, whereas SetImageGroup throws
    // std::out_of_range through at().
    int GroupOf(int nIndex) const override
    {
        return nIndex >= 0 && nIndex < static_cast<int>(m_Groups.size()) ? m_Groups[static_cast<std::size_t>(nIndex)]
                                                                         : -1;
    }
    bool GroupHasImages(int nGroup, int nAtLeast) const override
    {
        return std::count(m_Groups.begin(), m_Groups.end(), nGroup) >= nAtLeast;
    }
    int FindOrAddGroup(const std::string& strName) override
    {
        // Exact match, so a known name gets the index it already has. With only "Reference"
        // present, the first new name becomes group 1.
        for (std::size_t i = 0; i < m_GroupNames.size(); ++i)
            if (m_GroupNames[i] == strName)
                return static_cast<int>(i);
        m_GroupNames.push_back(strName);
        return static_cast<int>(m_GroupNames.size()) - 1;
    }
    void SetImageGroup(int nIndex, int nGroup) override { m_Groups.at(static_cast<std::size_t>(nIndex)) = nGroup; }
    // Gives 1 after a single add, 2 if the document was added twice, and 0 once it is closed.
    int CountOf(const CQuenMarkDocModel& doc) const
    {
        return static_cast<int>(std::count(m_Entries.begin(), m_Entries.end(), &doc));
    }

private:
    void Add(CQuenMarkDocModel& doc, int nGroup)
    {
        // Taken before the push_back, while the size still equals the position the new entry will
        // get.
        doc.m_nImageIndex = static_cast<int>(m_Entries.size());
        m_Entries.push_back(&doc);
        m_Groups.push_back(nGroup);
    }
};

// Answers from the stored spec on each call, so what CFakeHistory::RemoveDoc changes in the spec
// shows at once in Docs().
class CFakeRecord : public IOpnHistoryRecord {
public:
    tOpnRecSpec m_Spec;
    int OpnType() const override { return m_Spec.nOpnType; }
    int Value() const override { return m_Spec.nValue; }
    std::vector<tHistoryDocInfo> Docs() const override
    {
        std::vector<tHistoryDocInfo> docs;
        // A null pointer still gives a row, with its role and bDocOpen false but no title or path.
        auto add = [&](const CQuenMarkDocModel* p, int nRole) {
            tHistoryDocInfo info;
            info.nRole = nRole;
            info.bDocOpen = p != nullptr;
            if (p) {
                info.strTitle = p->m_strName;
                info.strPath = p->m_PathName.string();
            }
            docs.push_back(info);
        };
        // The result comes first and has a row even when its document is closed; the sources
        // follow in stored order.
        add(m_Spec.pResult, HistoryResult);
        for (auto* p : m_Spec.sources)
            add(p, HistorySource);
        // Unlike the result, a second source that is null gets no row.
        if (m_Spec.pSecond)
            add(m_Spec.pSecond, HistorySecondSource);
        return docs;
    }
};

class CFakeHistory : public IOpnHistory {
public:
    std::map<tOpnRecId, CFakeRecord> m_Records;
    // Filled by tests only: adding an OpnPreprocess record does not change what HasPreprocess
    // answers.
    std::vector<std::pair<const CQuenMarkDocModel*, const CQuenMarkDocModel*>> m_Preprocessed;  // source, frame
    int m_nUpdateCalls = 0;

    tOpnRecId AddRec(const tOpnRecSpec& spec) override
    {
        // Ids run 1, 2, 3 and so on. They stay unique because no record is ever erased, and
        // because they grow, the last map element is the newest record.
        const tOpnRecId id = static_cast<tOpnRecId>(m_Records.size()) + 1;
        m_Records[id].m_Spec = spec;
        return id;
    }
    // The pointer leads into a map element, which later AddRec calls do not move.
    const IOpnHistoryRecord* GetRec(tOpnRecId id) const override
    {
        auto it = m_Records.find(id);
        return it == m_Records.end() ? nullptr : &it->second;
    }
    // Returns a copy, so a caller can walk it while closing documents shrinks the stored list. An
    // unknown id gives an empty list.
    CDocLst SourceDocs(tOpnRecId id) const override
    {
        auto it = m_Records.find(id);
        return it == m_Records.end() ? CDocLst{} : it->second.m_Spec.sources;
    }
    void UpdateDoc(CQuenMarkDocModel&) override { ++m_nUpdateCalls; }
    void RemoveDoc(CQuenMarkDocModel& doc) override
    {
        // Goes through every record, since a document can be the result of one and a source of
        // others. The result and second source become null in place, while the source list gets
        // shorter.
        for (auto& [id, rec] : m_Records) {
            auto& s = rec.m_Spec;
            if (s.pResult == &doc)
                s.pResult = nullptr;
            if (s.pSecond == &doc)
                s.pSecond = nullptr;
            std::erase(s.sources, &doc);
        }
    }
    bool HasPreprocess(const CQuenMarkDocModel& source, const CQuenMarkDocModel& frame) const override
    {
        return std::find(m_Preprocessed.begin(), m_Preprocessed.end(), std::make_pair(&source, &frame)) !=
               m_Preprocessed.end();
    }
    int CountOfType(int nType) const
    {
        return static_cast<int>(std::count_if(m_Records.begin(), m_Records.end(),
                                              [&](const auto& r) { return r.second.m_Spec.nOpnType == nType; }));
    }
};

// Has no link to CFakeImages::m_GroupNames: group 0 is "Group 0" here and "Reference" there.
class CFakeGroupNames : public IGroupNames {
public:
    std::optional<std::string> GroupName(int nGroup) const override
    {
        if (nGroup < 0)
            return std::nullopt;
        return "Group " + std::to_string(nGroup);
    }
};

// Answers each question from a field set beforehand, so no dialog opens, and stores what the
// document passes in.
class CFakeDocApp : public IDocApp {
public:
    CDocLst m_Docs;
    std::optional<tScriptOperands> m_Operands;
    int m_nScriptResult = 0;
    int m_nReportClears = 0;
    bool m_bNoMetrics = false;
    tOpenRequest m_Open;  // the request the world's Open passes
    bool m_bMainClosing = false;
    bool m_bClosingSeveral = false;
    bool m_bNoToAll = false;
    bool m_bTerminate = true;
    std::optional<std::filesystem::path> m_SaveAnswer;
    std::filesystem::path m_LastProposal;
    int m_nPrompts = 0;
    // The part of the image the dialog answers, and what the last prompt
    // was told it may offer.
    int m_nDataToSaveAnswer = 0;
    bool m_bLastWholeImageOnly = false;
    std::optional<std::filesystem::path> m_ImportAnswer;
    bool m_bConfirmClear = true;
    // Handed over by move, so it serves one TakeResultRequest call; the next call gets null unless
    // a test stores a new request.
    std::unique_ptr<tResultRequest> m_pRequest;
    int m_nToolResets = 0;
    CFakeGroupNames m_GroupNames;

    CDocLst OpenDocuments() override { return m_Docs; }
    // Points into m_Operands itself, so changes made through it are visible to the test; null when
    // no operands are set.
    tScriptOperands* ScriptOperands() override { return m_Operands ? &*m_Operands : nullptr; }
    void SetScriptResult(int n) override { m_nScriptResult = n; }
    void ClearReportNewImageFailure() override { ++m_nReportClears; }
    bool NoMetrics() const override { return m_bNoMetrics; }
    bool IsMainFrameClosing() const override { return m_bMainClosing; }
    bool IsClosingSeveral() const override { return m_bClosingSeveral; }
    bool NoToAll() const override { return m_bNoToAll; }
    void SetNoToAll() override { m_bNoToAll = true; }
    bool TerminateOperation() override { return m_bTerminate; }
    // The proposal and the restriction are recorded before the answer, and nDataToSave is written
    // into the request even when m_SaveAnswer is empty.
    std::optional<std::filesystem::path> PromptSaveFileName(CQuenMarkDocModel&, const std::filesystem::path& proposal,
                                                            tSaveRequest& request) override
    {
        ++m_nPrompts;
        m_LastProposal = proposal;
        m_bLastWholeImageOnly = request.bWholeImageOnly;
        request.nDataToSave = m_nDataToSaveAnswer;
        return m_SaveAnswer;
    }
    std::optional<std::filesystem::path> PromptImportMetrics(CQuenMarkDocModel&) override { return m_ImportAnswer; }
    bool ConfirmClearMetrics(CQuenMarkDocModel&) override { return m_bConfirmClear; }
    std::unique_ptr<tResultRequest> TakeResultRequest() override { return std::move(m_pRequest); }
    std::string MakeTitle(const tResultRequest&) override { return "Result#1"; }
    void ResetMouseTools() override { ++m_nToolResets; }
    const IGroupNames& GroupNames() const override { return m_GroupNames; }
};

// One application with everything faked, and the documents made in it.
struct tDocWorld {
    // The documents get the addresses of these fakes, so the fakes are declared before docs and
    // are destroyed after it, and a world has to stay where it was made.
    CFakeAppServices app;
    CFakeDocApp docApp;
    CFakeImages images;
    CFakeHistory history;
    CFakeMemory memory;
    std::vector<std::unique_ptr<CQuenMarkDocModel>> docs;

    tDocServices Services() { return {&app, &docApp, &images, &history, &memory}; }

    // Each document sits behind a unique_ptr, so the returned reference survives later calls that
    // grow the vector. The document is not in the images array yet.
    CQuenMarkDocModel& NewDoc()
    {
        docs.push_back(std::make_unique<CQuenMarkDocModel>(Services()));
        docApp.m_Docs.push_back(docs.back().get());
        return *docs.back();
    }
    // Opens a file as a new document with docApp.m_Open, and the script
    // operands while a script runs; null when the open failed.
    CQuenMarkDocModel* Open(const std::filesystem::path& path)
    {
        // A copy, so that operands added for this open do not remain in docApp.m_Open.
        tOpenRequest request = docApp.m_Open;
        if (app.m_bScriptRunning)
            request.scriptOperands = docApp.m_Operands;
        // Made before the outcome is known: after a failed open the document still sits in docs
        // and in OpenDocuments().
        CQuenMarkDocModel& doc = NewDoc();
        if (doc.OnOpenDocument(path, request))
            return &doc;
        return nullptr;
    }
    ~tDocWorld()
    {
        // Documents go before the fakes they call.
        docApp.m_Docs.clear();
        // The plain pointers are cleared first, so a document that asks for OpenDocuments() while
        // being destroyed finds no pointer to one already gone.
        docs.clear();
    }
};

// Sample value of a test image.
inline unsigned TestSample(int r, int c, int k, int nBits)
{
    // Samples stay off both ends of the range: 2 to 251 in 8 bits and 100 to 60099 in 16. At row,
    // column and channel 0, v is 3, which gives 5 in 8 bits and 3 * 97 + 100 = 391 in 16.
    const unsigned v = static_cast<unsigned>(r * 37 + c * 11 + k * 5 + 3);
    return nBits == 8 ? v % 250 + 2 : (v * 97) % 60000 + 100;
}

// Writes an image file of the given shape through the program's own
// writers (the kind by the path's extension).
inline bool WriteTestImage(const std::filesystem::path& path, const tCoreSettings& settings, int nWidth, int nHeight,
                           int nChannels, int nBits, int nSeed = 0, const std::vector<CFITSCard>& extraCards = {})
{
    CPlainImageStore store(settings);
    CImageDesc& desc = store.m_Desc;
    desc.m_nChannels = nChannels;
    desc.m_nBits = nBits;
    desc.m_nMaxValue = nBits == 8 ? 255 : 65535;
    desc.m_nWidth = nWidth;
    desc.m_nHeight = nHeight;
    desc.m_nXRes = desc.m_nYRes = 72;
    // CreateMx takes no arguments, so the size and depth have to be in the description by now.
    store.CreateMx();
    for (int r = 0; r < nHeight; ++r)
        for (int c = 0; c < nWidth; ++c) {
            // All three words are filled, even for a one-channel image. The seed is added to the
            // row, so seed 1 has in row 0 what seed 0 has in row 1.
            std::uint16_t v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = static_cast<std::uint16_t>(TestSample(r + nSeed, c, k, nBits));
            store.m_Mx.SetPixelWords(r, c, v);
        }
    CFakeAppServices app;
    app.m_Settings = settings;
    const std::string strExt = path.extension().string();
    // The comparison is case-sensitive, and any extension other than .fit, .fits and .jpg ends up
    // as TIFF. The extra cards go into FITS files only.
    if (strExt == ".fit" || strExt == ".fits") {
        CFITSParms parms;
        parms.InitFromImage(desc);
        CFITSDesc header(parms, desc);
        for (const CFITSCard& card : extraCards)
            header.InsertBeforeEnd(card);
        CFITSImage writer(path, store, app, header);
        return writer.Write() != 0;
    }
    if (strExt == ".jpg") {
        CJPEGImage writer(path, store, app);
        // JPEG loses detail, so pixels read back need not equal TestSample exactly.
        writer.SetJPEGQuality(90);
        return writer.Write() != 0;
    }
    CTIFFImage writer(path, store, app);
    return writer.Write() != 0;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<char> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace docfakes
