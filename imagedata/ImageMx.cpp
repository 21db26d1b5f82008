#include "imagedata/ImageMx.h"

#include "platform/AppSeam.h"
#include "platform/ZeroedMemory.h"

#include <algorithm>

CImageMx::CImageMx()
{
    m_CropMask.InitWhole(0, 0);
}

CImageMx::~CImageMx() = default;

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
    const std::size_t n = static_cast<std::size_t>(nCols) * static_cast<std::size_t>(std::max(m_nChannels, 1));
    // Rows of the other sample width (after a set-up with another depth)
    // are replaced by new rows.
    if (m_bWordRows != m_b16Bit) {
        m_nRowsHeld = 0;
        m_ByteRows.clear();
        m_WordRows.clear();
        m_RowBlocks.clear();
        m_bWordRows = m_b16Bit;
    }
    if (m_bWordRows)
        ResizeRows<std::uint16_t>(static_cast<std::size_t>(nRows), n);
    else
        ResizeRows<std::uint8_t>(static_cast<std::size_t>(nRows), n);
    m_nRows = nRows;
    m_nCols = nCols;
}

template <class T>
void CImageMx::ResizeRows(std::size_t nRows, std::size_t nSamples)
{
    auto& rows = RowsOf<T>();
    const std::size_t nKept = std::min(rows.size(), nRows);
    const std::size_t nFresh = nRows - nKept;
    // Kept rows without room for the new width (rows freed for a reload,
    // or a wider image) get new storage as the new rows do.
    std::vector<std::size_t> growing;
    for (std::size_t i = 0; i < nKept; ++i)
        if (rows[i].Samples().capacity() < nSamples)
            growing.push_back(i);
    const std::size_t nMade = growing.size() + nFresh;

    // The rows that need storage share one zeroed block. A row wider than a
    // cache line starts on a line of its own, so that threads filling
    // neighbouring rows do not share lines; narrower rows are packed, since
    // with very many of them the padding would cost more than the samples.
    // The block costs nothing until its pages are written, and then each
    // costs the thread that writes it first: no thread sets the whole image
    // up.
    const std::size_t nRowBytes = nSamples * sizeof(T);
    const std::size_t nStride = nRowBytes < 64 ? nRowBytes : (nRowBytes + 63) / 64 * 64;
    tRowBlock made;
    if (nMade > 0 && nRowBytes > 0) {
        if (nStride > static_cast<std::size_t>(-1) / nMade)
            throw std::bad_alloc();
        made.nBytes = nMade * nStride;
        made.block = AllocateZeroedBlock(made.nBytes);
    }
    rows.reserve(nRows);
    auto* pBase = static_cast<unsigned char*>(made.block.get());
    auto slot = [&](std::size_t k) { return reinterpret_cast<T*>(pBase + k * nStride); };

    // Surplus rows go; kept rows are resized, keeping their samples.
    rows.resize(nKept);
    m_nRowsHeld = nKept;
    std::size_t nNext = 0;
    for (std::size_t i = 0, g = 0; i < nKept; ++i) {
        CRowSamples<T>& samples = rows[i].Samples();
        if (g < growing.size() && growing[g] == i && pBase) {
            T* p = slot(nNext++);
            std::copy(samples.data(), samples.data() + samples.size(), p);
            samples = CRowSamples<T>::InBlock(p, nSamples);
            ++g;
        } else {
            samples.resize(nSamples);
        }
    }
    for (std::size_t k = 0; k < nFresh; ++k)
        rows.emplace_back(pBase ? CRowSamples<T>::InBlock(slot(nNext++), nSamples) : CRowSamples<T>());
    m_nRowsHeld = nRows;
    if (made.block) {
        const auto at = std::upper_bound(m_RowBlocks.begin(), m_RowBlocks.end(), made.block.get(),
                                         [](const void* p, const tRowBlock& b) { return p < b.block.get(); });
        m_RowBlocks.insert(at, std::move(made));
    }
    DropUnusedBlocks();
}

void CImageMx::DropUnusedBlocks()
{
    if (m_RowBlocks.empty())
        return;
    std::vector<char> used(m_RowBlocks.size(), 0);
    auto mark = [&](const void* p) {
        const auto at = std::upper_bound(m_RowBlocks.begin(), m_RowBlocks.end(), p,
                                         [](const void* q, const tRowBlock& b) { return q < b.block.get(); });
        if (at != m_RowBlocks.begin())
            used[static_cast<std::size_t>(at - m_RowBlocks.begin() - 1)] = 1;
    };
    for (const auto& row : m_ByteRows)
        if (!row.Samples().owned() && row.Samples().capacity() > 0)
            mark(row.Data());
    for (const auto& row : m_WordRows)
        if (!row.Samples().owned() && row.Samples().capacity() > 0)
            mark(row.Data());
    std::size_t nOut = 0;
    for (std::size_t i = 0; i < m_RowBlocks.size(); ++i)
        if (used[i])
            m_RowBlocks[nOut++] = std::move(m_RowBlocks[i]);
    m_RowBlocks.resize(nOut);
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
    for (auto& row : m_ByteRows)
        row.RemoveAll();
    for (auto& row : m_WordRows)
        row.RemoveAll();
    m_RowBlocks.clear();
}
