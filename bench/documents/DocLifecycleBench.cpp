// The document's life cycle on 24-megapixel frames (6000 x 4000): opening a
// 16-bit grey FITS file, a 16-bit RGB TIFF file and an 8-bit RGB JPEG file
// up to a ready document (metrics, header, statistics), each beside its
// reader alone; saving a frame with 200,000 located stars and its metrics
// file; releasing and reloading the pixels.
#include "documents/DocMetrics.h"
#include "documents/DocModel.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/JPEGImage.h"
#include "imagefiles/PlainImageStore.h"
#include "imagefiles/TIFFImage.h"
#include "platform/ConsoleAppServices.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int Rows = 4000;
constexpr int Cols = 6000;
// With 6000 columns this puts the stars of a row 120 pixels apart.
constexpr int StarsPerRow = 50;  // 200,000 stars

// The application of a benchmark: no groups, no dialogs, a history that
// only counts.
class CBenchImages : public IImagesArray {
public:
    // Each document, opened or new, takes the next index, so no two share one.
    int m_nNext = 0;
    void AddOpenedImage(CQuenMarkDocModel& doc) override { doc.m_nImageIndex = m_nNext++; }
    void AddNewImage(CQuenMarkDocModel& doc, int) override { doc.m_nImageIndex = m_nNext++; }
    void DocClosed(CQuenMarkDocModel&) override {}
    void UngroupOtherCopies(CQuenMarkDocModel&) override {}
    void ImageUpdated(int) override {}
    int GroupOf(int) const override { return 0; }
    bool GroupHasImages(int, int) const override { return false; }
    int FindOrAddGroup(const std::string&) override { return 0; }
    void SetImageGroup(int, int) override {}
};

// Hands out ids from 1 upwards but keeps no records, so a lookup finds nothing and the cost of a
// real history stays out of the figures.
class CBenchHistory : public IOpnHistory {
public:
    tOpnRecId m_nNext = 1;
    tOpnRecId AddRec(const tOpnRecSpec&) override { return m_nNext++; }
    const IOpnHistoryRecord* GetRec(tOpnRecId) const override { return nullptr; }
    CDocLst SourceDocs(tOpnRecId) const override { return {}; }
    void UpdateDoc(CQuenMarkDocModel&) override {}
    void RemoveDoc(CQuenMarkDocModel&) override {}
    bool HasPreprocess(const CQuenMarkDocModel&, const CQuenMarkDocModel&) const override { return false; }
};

class CBenchGroups : public IGroupNames {
public:
    std::optional<std::string> GroupName(int) const override { return "Group"; }
};

// Answers at once where the application would ask the user: the prompts return no path and the
// confirmation is refused, so no benchmark waits for input.
class CBenchDocApp : public IDocApp {
public:
    // No benchmark adds to this list, so OpenDocuments reports none.
    CDocLst m_Docs;
    CBenchGroups m_Groups;
    CDocLst OpenDocuments() override { return m_Docs; }
    tScriptOperands* ScriptOperands() override { return nullptr; }
    void SetScriptResult(int) override {}
    void ClearReportNewImageFailure() override {}
    bool NoMetrics() const override { return false; }
    bool IsMainFrameClosing() const override { return false; }
    bool IsClosingSeveral() const override { return false; }
    bool NoToAll() const override { return false; }
    void SetNoToAll() override {}
    bool TerminateOperation() override { return true; }
    std::optional<fs::path> PromptSaveFileName(CQuenMarkDocModel&, const fs::path&, tSaveRequest&) override
    {
        return {};
    }
    std::optional<fs::path> PromptImportMetrics(CQuenMarkDocModel&) override { return {}; }
    bool ConfirmClearMetrics(CQuenMarkDocModel&) override { return false; }
    std::unique_ptr<tResultRequest> TakeResultRequest() override { return nullptr; }
    std::string MakeTitle(const tResultRequest&) override { return "Result"; }
    void ResetMouseTools() override {}
    const IGroupNames& GroupNames() const override { return m_Groups; }
};

// The services one document needs. Services() hands out pointers to the members, so a world must
// outlive its documents; the benchmarks declare it before them for that reason.
struct tBenchWorld {
    CConsoleAppServices app;
    CBenchDocApp docApp;
    CBenchImages images;
    CBenchHistory history;
    CSystemMemoryProbe memory;
    tDocServices Services() { return {&app, &docApp, &images, &history, &memory}; }
};

// Makes the folder on the first call, with the process id in its name so that two runs at once
// don't share files. main removes it at the end.
fs::path Folder()
{
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("qm_docs_bench_" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

// Writes the frame once per kind: a smooth field with some structure.
const fs::path& Frame(const char* pszName, int nChannels, int nBits)
{
    // The name alone is the key, so a name must always come with the same channels and bits: a
    // second call with other values would get the first file back.
    static std::map<std::string, fs::path> files;
    auto it = files.find(pszName);
    if (it != files.end())
        return it->second;
    CConsoleAppServices app;
    CPlainImageStore store(app.m_Settings);
    CImageDesc& desc = store.m_Desc;
    desc.m_nChannels = nChannels;
    desc.m_nBits = nBits;
    desc.m_nMaxValue = nBits == 8 ? 255 : 65535;
    desc.m_nWidth = Cols;
    desc.m_nHeight = Rows;
    store.CreateMx();
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Cols; ++c) {
            // The values run from 1000 to at most 21254, which fits 16 bits; shifted down for 8
            // bits they run from 3 to 83. For row 1, column 2 the sum is 1000 + 13 + 3 = 1016.
            const unsigned v = static_cast<unsigned>(1000 + (r * 7 + c * 3) % 20000 + ((r ^ c) & 255));
            const std::uint16_t w = static_cast<std::uint16_t>(nBits == 8 ? v >> 8 : v);
            // The channels differ, so a colour file isn't just grey stored three times: 1016 gives
            // 508 and 338 beside it.
            const std::uint16_t t[3] = {w, static_cast<std::uint16_t>(w / 2), static_cast<std::uint16_t>(w / 3)};
            store.m_Mx.SetPixelWords(r, c, t);
        }
    const fs::path path = Folder() / pszName;
    // The extension picks the writer, with TIFF for anything else. ReaderAlone chooses its reader
    // by the same rule, so a new format has to be added in both.
    const std::string strExt = path.extension().string();
    if (strExt == ".fit") {
        CFITSParms parms;
        parms.InitFromImage(desc);
        CFITSDesc header(parms, desc);
        CFITSImage(path, store, app, header).Write();
    } else if (strExt == ".jpg") {
        CJPEGImage writer(path, store, app);
        writer.SetJPEGQuality(90);
        writer.Write();
    } else {
        CTIFFImage(path, store, app).Write();
    }
    // Entered after the file is written, so a name in the map has its file. The reference returned
    // stays valid, as later insertions don't move the elements of a std::map.
    return files[pszName] = path;
}

void ReaderAlone(benchmark::State& state, const char* pszName, int nChannels, int nBits)
{
    // Writes the frame, if need be, before the timed loop starts.
    const fs::path& path = Frame(pszName, nChannels, nBits);
    CConsoleAppServices app;
    for (auto _ : state) {
        // A fresh store for each pass, so allocating and freeing the pixels is part of the time,
        // as it is when a document is opened.
        CPlainImageStore store(app.m_Settings);
        std::unique_ptr<CFileImage> pReader;
        CFITSDesc header;
        if (path.extension() == ".fit")
            pReader = std::make_unique<CFITSImage>(path, store, app, header);
        else if (path.extension() == ".jpg")
            pReader = std::make_unique<CJPEGImage>(path, store, app);
        else
            pReader = std::make_unique<CTIFFImage>(path, store, app);
        if (!pReader->Read(0))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(store.m_Mx.m_nRows);
    }
}

void OpenToReady(benchmark::State& state, const char* pszName, int nChannels, int nBits)
{
    const fs::path& path = Frame(pszName, nChannels, nBits);
    // Shared by all passes, while each document is constructed, opened and destroyed inside the
    // timing. What this takes beyond ReaderAlone is the document's own work.
    tBenchWorld world;
    for (auto _ : state) {
        CQuenMarkDocModel doc(world.Services());
        if (!doc.OnOpenDocument(path))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(doc.m_pImageData->m_nWhite);
    }
}

void BM_ReadFITS(benchmark::State& s)
{
    // The Read and Open benchmarks of a format name the same frame: whichever runs first writes it
    // and the other reuses it, so their times can be compared.
    ReaderAlone(s, "frame.fit", 1, 16);
}
void BM_OpenFITS(benchmark::State& s)
{
    OpenToReady(s, "frame.fit", 1, 16);
}
void BM_ReadTIFF(benchmark::State& s)
{
    ReaderAlone(s, "frame.tif", 3, 16);
}
void BM_OpenTIFF(benchmark::State& s)
{
    OpenToReady(s, "frame.tif", 3, 16);
}
void BM_ReadJPEG(benchmark::State& s)
{
    ReaderAlone(s, "frame.jpg", 3, 8);
}
void BM_OpenJPEG(benchmark::State& s)
{
    OpenToReady(s, "frame.jpg", 3, 8);
}

void AddStars(CQuenMarkDocModel& doc)
{
    // Sized before any star goes in, as the stars use every row up to Rows - 1.
    doc.m_Stars.SetRowCount(Rows);
    for (int r = 0; r < Rows; ++r)
        for (int i = 0; i < StarsPerRow; ++i) {
            CStarInfo star;
            star.m_nRow = r;
            // Shifts the stars by 0 to 6 columns from row to row, so they don't line up. Star 2 of
            // row 10 is at 240 + 3 = 243, and the last possible column, 5886, is still inside the
            // frame.
            star.m_nCol = i * (Cols / StarsPerRow) + r % 7;
            star.m_dRow = r;
            star.m_dCol = star.m_nCol + 0.25;
            star.m_dBrightness = 100.0 + i;
            star.m_nSize = 3;
            doc.m_Stars.InsertStar(star, -1.0);
        }
    // Marks the stars as located without running the search, whose time isn't wanted here.
    doc.m_bStarsLocated = true;
}

// Save As to FITS of an opened frame with 200,000 stars: the image and its
// metrics file.
void BM_SaveWithMetrics(benchmark::State& state)
{
    tBenchWorld world;
    CQuenMarkDocModel doc(world.Services());
    // The frame is opened and given its stars once, before the loop, so a pass times the saving
    // alone. If opening fails, the return keeps the loop from running on a document without
    // pixels.
    if (!doc.OnOpenDocument(Frame("frame.fit", 1, 16))) {
        state.SkipWithError("open failed");
        return;
    }
    AddStars(doc);
    // The same target for every pass: the first creates the files and the later ones write over
    // them.
    const fs::path target = Folder() / "saved.fit";
    for (auto _ : state) {
        doc.SaveToDirectory(target);
        // The metrics file's name is the whole image name with .qmx added, here saved.fit.qmx.
        if (!fs::exists(target.string() + ".qmx"))
            state.SkipWithError("no metrics file");
    }
}

// Release of the pixels (the stars' kept) and reload from the file.
void BM_ReleaseReload(benchmark::State& state)
{
    tBenchWorld world;
    CQuenMarkDocModel doc(world.Services());
    if (!doc.OnOpenDocument(Frame("frame.fit", 1, 16))) {
        state.SkipWithError("open failed");
        return;
    }
    AddStars(doc);
    CImageData& image = *doc.m_pImageData;
    image.m_StarsMask.InitEmpty(Rows, Cols);
    for (int r = 0; r < Rows; ++r)
        for (int i = 0; i < StarsPerRow; ++i) {
            const int c = i * (Cols / StarsPerRow) + r % 7;
            // Each star appends a span from c - 4 to c + 5, cut at column 0: the first star of row
            // 0 gives 0 to 5, the next 116 to 125. The stars come in column order, 120 apart, so
            // the spans stay sorted and never overlap, and none reaches the right edge.
            image.m_StarsMask.m_Spans[static_cast<std::size_t>(r)].insert(
                image.m_StarsMask.m_Spans[static_cast<std::size_t>(r)].end(), {std::max(c - 4, 0), c + 5});
        }
    // Set once the mask is filled, so that the image counts as having one when its pixels are
    // released.
    image.m_bHasStarsMask = true;
    for (auto _ : state) {
        doc.ReleaseImageData();
        // Checks that the release really dropped the pixels before it asks for them back. A pass
        // that succeeds ends with the pixels loaded, which gives the next one something to
        // release.
        if (doc.HasImageData() || !doc.ReloadImageData())
            state.SkipWithError("release or reload failed");
    }
}

}  // namespace

BENCHMARK(BM_ReadFITS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFITS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTIFF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTIFF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithMetrics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseReload)->Unit(benchmark::kMillisecond);

// Written out instead of using BENCHMARK_MAIN, so that the frames can be deleted after the last
// benchmark.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code, a failed removal is ignored instead of throwing. If no benchmark made
    // the folder, Folder() creates it here and it is removed at once.
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
