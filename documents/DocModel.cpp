/*
 * Gives the document the helpers that its opening, saving and display code rely on: measuring
 * available memory, building file handlers, refreshing dependent documents, and choosing display
 * settings and save names. Handlers are short-lived, but the image object, its store and the FITS
 * header they work on belong to the document, and the latter two are made when first needed. The
 * remaining functions decide from the file kind, the bit depth and whether the image is Bayer.
 */
#include "documents/DocModel.h"

#include "documents/DocMetrics.h"
#include "documents/RawParms.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/FileTypes.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/JPEGImage.h"
#include "imagefiles/RAWImage.h"
#include "imagefiles/TIFFImage.h"

#include <fstream>
#include <string>

#ifdef __linux__
#include <sys/sysinfo.h>
#endif

// Reads key, number and unit as triples; the loop ends at the first entry that does not fit this
// form.
std::uint64_t CSystemMemoryProbe::AvailableBytes() const
{
    // MemAvailable counts what can be had without swapping; free swap is
    // added, as the page file is on the system this program came from.
    std::uint64_t nAvailable = 0;
    std::uint64_t nSwapFree = 0;
    std::ifstream in("/proc/meminfo");
    std::string strKey;
    std::uint64_t nValue = 0;
    std::string strUnit;
    bool bFound = false;
    while (in >> strKey >> nValue >> strUnit) {
        if (strKey == "MemAvailable:") {
            // The figures are in units of 1024 bytes, so 2048 becomes 2097152 bytes.
            nAvailable = nValue * 1024;
            bFound = true;
        } else if (strKey == "SwapFree:") {
            nSwapFree = nValue * 1024;
        }
    }
#ifdef __linux__
    // Only MemAvailable sets bFound. Without it both figures are taken afresh from sysinfo, whose
    // free RAM leaves out reclaimable cache and so tends to be lower.
    if (!bFound) {
        struct sysinfo info {};
        if (sysinfo(&info) == 0) {
            nAvailable = static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
            nSwapFree = static_cast<std::uint64_t>(info.freeswap) * info.mem_unit;
        }
    }
#endif
    // Zero when neither source answered; OnOpenDocument then refuses any file that is not empty,
    // as its size exceeds 95% of nothing.
    return nAvailable + nSwapFree;
}

CQuenMarkDocModel::CQuenMarkDocModel(const tDocServices& services) : m_Services(services)
{
    ResetRawParameters(m_RawParms, m_Services.pApp->Settings());
}

CQuenMarkDocModel::~CQuenMarkDocModel()
{
    // The framework empties a document before destroying it; one destroyed
    // without that still leaves no pointer to itself behind.
    DeleteContents();
}

int CQuenMarkDocModel::Message(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                               unsigned nHelp)
{
    return m_Services.pApp->AppMessageBox(strText, strCaption, nFlags, nHelp);
}

std::optional<int> CQuenMarkDocModel::Group() const
{
    if (m_nImageIndex < 0 || m_Services.pImages == nullptr)
        return std::nullopt;
    const int nGroup = m_Services.pImages->GroupOf(m_nImageIndex);
    // Group 0 is a real group; only negative numbers mean none.
    if (nGroup < 0)
        return std::nullopt;
    return nGroup;
}

std::unique_ptr<CFileImage> CQuenMarkDocModel::MakeHandler(tImageFileType nType, bool bCameraRaw,
                                                           const std::filesystem::path& path, int nDataToSave)
{
    if (!m_pImageData)
        return nullptr;
    // The store is bound to this one image object, so code that replaces m_pImageData must also
    // reset or move away m_pStore, as ChooseReader and ReadPixels do.
    if (!m_pStore)
        m_pStore = std::make_unique<CImageDataStore>(*m_pImageData);
    IAppServices& app = *m_Services.pApp;
    std::unique_ptr<CFileImage> pHandler;
    // Tested before the type, because ReadKindForPath reports camera-raw files with the type TIFF.
    if (bCameraRaw) {
        pHandler = std::make_unique<CRAWImage>(path, *m_pStore, app);
    } else {
        switch (nType) {
        case ImageFileTIFF:
            pHandler = std::make_unique<CTIFFImage>(path, *m_pStore, app);
            break;
        case ImageFileJPEG:
            pHandler = std::make_unique<CJPEGImage>(path, *m_pStore, app);
            break;
        case ImageFileFITS:
            // An existing header is reused. ReadPixels therefore moves the old one away before
            // reading a changed file afresh.
            if (!m_pFITSDesc)
                m_pFITSDesc = std::make_unique<CFITSDesc>(m_FITSParms);
            pHandler = std::make_unique<CFITSImage>(path, *m_pStore, app, *m_pFITSDesc);
            break;
        }
    }
    if (pHandler) {
        pHandler->SetJPEGQuality(m_nJPEGQuality);
        pHandler->SetDataToSave(nDataToSave);
    }
    return pHandler;
}

bool CQuenMarkDocModel::HasMetrics() const
{
    // The leading colons reach the free function, which this method's own name would otherwise
    // hide.
    return m_pImageData && ::HasMetrics(*this, *m_pImageData);
}

void CQuenMarkDocModel::UpdatePartnerViews()
{
    for (CQuenMarkDocModel* pDoc : m_Services.pDocApp->OpenDocuments()) {
        if (pDoc == this || !pDoc)
            continue;
        // A document depends on this one as its difference reference or as its blue or green
        // source.
        const bool bDiff = pDoc->m_pDiffRefDoc == this;
        if (!bDiff && pDoc->m_pBlueDoc != this && pDoc->m_pGreenDoc != this)
            continue;
        if (!pDoc->m_pViews)
            continue;
        // With the reference pixels gone, the difference view is reset before it is redrawn.
        if (bDiff && !HasImageData())
            pDoc->m_pViews->ResetFirstView();
        pDoc->m_pViews->UpdateAllViews();
    }
}

namespace {

// One per-kind choice of the settings: FITS, raw (Bayer), TIFF, JPEG and
// the deep-images-only switch.
struct tKindChoices {
    bool bFITS, bRAW, bTIFF, bJPEG, bDeep;
};

bool AppliesToKind(const tKindChoices& choices, const CImageData* pImage, tImageFileType nFileType)
{
    if (!pImage)
        return false;
    // The depth test overrides the kind choices: with bDeep set, an 8-bit JPEG is refused even
    // when bJPEG is on.
    if (pImage->m_Desc.m_nBits <= 8 && choices.bDeep)
        return false;
    const bool bBayer = IsBayerImage(*pImage);
    // A Bayer image in a FITS file follows bRAW instead of bFITS, while one in a TIFF file
    // qualifies through either bRAW or bTIFF.
    if (choices.bFITS && nFileType == ImageFileFITS && !bBayer)
        return true;
    return (choices.bRAW && bBayer) || (choices.bTIFF && nFileType == ImageFileTIFF) ||
           (choices.bJPEG && nFileType == ImageFileJPEG);
}

}  // namespace

bool CQuenMarkDocModel::IsAutoScaled(const tCoreSettings& s) const
{
    // The values must follow the field order of tKindChoices; as all are bool, a swapped pair
    // would still compile.
    return AppliesToKind({s.bScaleFITS, s.bScaleRAW, s.bScaleTIFF, s.bScaleJPEG, s.bScaleDeep}, m_pImageData.get(),
                         m_nFileType);
}

bool CQuenMarkDocModel::IsGammaAdjusted(const tCoreSettings& s) const
{
    return AppliesToKind({s.bGammaFITS, s.bGammaRAW, s.bGammaTIFF, s.bGammaJPEG, s.bGammaDeep}, m_pImageData.get(),
                         m_nFileType);
}

bool SameFITSCards(const CFITSDesc& a, const CFITSDesc& b)
{
    // Equal sizes keep the second iterator, advanced in step below, from running past its end.
    // Cards are compared by position, so the same cards in another order count as different.
    if (a.Cards().size() != b.Cards().size())
        return false;
    auto it = b.Cards().begin();
    for (const CFITSCard& card : a.Cards()) {
        const CFITSCard& other = *it++;
        if (card.IsValid() != other.IsValid() || card.Index() != other.Index() || card.Id() != other.Id() ||
            card.GetKeywordText() != other.GetKeywordText() || card.ValueText() != other.ValueText() ||
            card.Comment() != other.Comment() || card.CommentCol() != other.CommentCol())
            return false;
    }
    return true;
}

std::optional<tImageFileType> WriterTypeForPath(const std::filesystem::path& path)
{
    const std::string strExt = RawParmsFileExt(path);
    if (IsTIFFExt(strExt))
        return ImageFileTIFF;
    if (IsJPEGExt(strExt))
        return ImageFileJPEG;
    if (IsFITSExt(strExt))
        return ImageFileFITS;
    return std::nullopt;
}

std::filesystem::path SaveNameFor(const std::filesystem::path& name, bool bBayer)
{
    const std::optional<tImageFileType> type = WriterTypeForPath(name);
    // A Bayer "m31.tif" fails this test and becomes "m31.fit", while a non-Bayer one keeps its
    // name.
    if (type && (!bBayer || *type == ImageFileFITS))
        return name;
    // Only the file name loses its extension: "/data/run.2/m31" keeps its
    // folder whole and becomes "/data/run.2/m31.fit".
    std::filesystem::path result = name;
    // A name without an extension, such as "m31", skips this step and just gains ".fit".
    if (!RawParmsFileExt(name).empty())
        result.replace_extension();
    result += ".fit";
    return result;
}
