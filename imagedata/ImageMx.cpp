#include "imagedata/ImageMx.h"

#include "platform/AppSeam.h"
#include "platform/ZeroedMemory.h"

#include <algorithm>

namespace {

// New rows of at least this many bytes in all share one block.
constexpr std::size_t kSharedRowBlockBytes = std::size_t{1} << 20;

// A row of n samples of type T at p, inside the shared block.
template <class T>
std::unique_ptr<CImageMxRow> RowInBlock(const std::shared_ptr<void>& block, unsigned char* p, std::size_t n)
{
    return std::make_unique<CImageMxRowOf<T>>(CRowSamples<T>(block, reinterpret_cast<T*>(p), n));
}

}  // namespace

CImageMx::CImageMx()
{
    m_CropMask.InitWhole(0, 0);
}

CImageMx::~CImageMx() = default;

std::unique_ptr<CImageMxRow> CImageMx::MakeRow(int nSamples) const
{
    if (m_b16Bit)
        return std::make_unique<CImageMxRowShort>(nSamples);
    return std::make_unique<CImageMxRowChar>(nSamples);
}

void CImageMx::SetUp(CImageDesc& desc, int nCols, bool bWholeMask, const tCoreSettings& settings)
{
    SetUp(desc, nCols, bWholeMask, settings.dGamma);
}

void CImageMx::SetUp(CImageDesc& desc, int nCols, bool bWholeMask, double dGamma)
{
    m_nChannels = desc.m_nChannels;
    m_b16Bit = desc.m_nBits != 8;
    SetDimensions(desc.m_nHeight, nCols);
    m_nWhiteByte = 255;
    m_nWhiteWord = 65535;
    m_nWhiteUInt = 0xFFFFFFFFu;
    m_nClipMax = m_b16Bit ? 65535u : 255u;
    m_nBlackByte = 0;
    m_nBlackWord = 0;
    m_nBlackUInt = 0;
    m_dGamma = dGamma;
    if (bWholeMask)
        m_CropMask.InitWhole(desc.m_nHeight, desc.m_nWidth);
    SetBayerParms(desc, true);
    desc.m_pMask = &m_CropMask;
}

void CImageMx::SetDimensions(int nRows, int nCols)
{
    nRows = std::max(nRows, 0);
    nCols = std::max(nCols, 0);
    m_nRows = nRows;
    m_nCols = nCols;
    const int n = nCols * std::max(m_nChannels, 1);
    const std::size_t nNewRows = static_cast<std::size_t>(nRows);

    // Surplus rows go; kept rows are resized, or replaced when the sample
    // width changed since they were made.
    if (m_Rows.size() > nNewRows)
        m_Rows.resize(nNewRows);
    std::vector<std::size_t> fresh;  // rows that get new storage
    for (std::size_t i = 0; i < m_Rows.size(); ++i) {
        if (m_Rows[i]->IsWordRow() != m_b16Bit)
            fresh.push_back(i);
        else
            m_Rows[i]->SetSize(n);
    }
    for (std::size_t i = m_Rows.size(); i < nNewRows; ++i)
        fresh.push_back(i);

    // The new rows of a large image share one zeroed block, each row on a
    // cache line of its own, so that threads filling neighbouring rows do
    // not share lines. The block costs nothing until its pages are written,
    // and then each costs the thread that writes it first: no thread sets
    // the whole image up.
    std::vector<std::unique_ptr<CImageMxRow>> made;
    made.reserve(fresh.size());
    const std::size_t nSampleBytes = m_b16Bit ? 2 : 1;
    const std::size_t nStride = (static_cast<std::size_t>(n) * nSampleBytes + 63) / 64 * 64;
    if (n > 0 && fresh.size() * nStride >= kSharedRowBlockBytes) {
        std::shared_ptr<void> block = AllocateZeroedBlock(fresh.size() * nStride);
        auto* pBase = static_cast<unsigned char*>(block.get());
        for (std::size_t k = 0; k < fresh.size(); ++k) {
            unsigned char* p = pBase + k * nStride;
            made.push_back(m_b16Bit ? RowInBlock<std::uint16_t>(block, p, static_cast<std::size_t>(n))
                                    : RowInBlock<std::uint8_t>(block, p, static_cast<std::size_t>(n)));
        }
    } else {
        for (std::size_t k = 0; k < fresh.size(); ++k)
            made.push_back(MakeRow(n));
    }
    m_Rows.resize(nNewRows);
    for (std::size_t k = 0; k < fresh.size(); ++k)
        m_Rows[fresh[k]] = std::move(made[k]);
}

void CImageMx::InitLUTs()
{
    const std::size_t n = m_b16Bit ? 65536 : 256;
    for (auto* pLUT : {&m_ColourLUT, &m_RawLUT}) {
        pLUT->resize(n);
        for (std::size_t i = 0; i < n; ++i)
            (*pLUT)[i] = static_cast<int>(i);
    }
}

void CImageMx::SetBayerParms(const CImageDesc& desc, bool bZeroOffsets)
{
    m_nBayerPattern = desc.m_nBayerPattern;
    for (int i = 0; i < 3; ++i)
        m_dMult[i] = desc.m_dMult[i];
    if (bZeroOffsets)
        m_nChanOffset[0] = m_nChanOffset[1] = m_nChanOffset[2] = 0;
}

void CImageMx::CopyChannelOffsets(const CImageMx& other)
{
    for (int i = 0; i < 3; ++i)
        m_nChanOffset[i] = other.m_nChanOffset[i];
}

void CImageMx::FreeRows()
{
    for (auto& pRow : m_Rows)
        pRow->RemoveAll();
}
