#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// One int per pixel, shared by the threads that scan an image for stars, in
// which CImageMx::GetMemoLevel remembers the demosaiced level of each pixel
// of a Bayer image so that it is computed once. Entries are read and
// written with relaxed atomics: two threads that compute the same pixel
// store the same value.
class CMemoTable {
public:
    static constexpr int kUnset = 0x10000;     // not computed yet
    static constexpr int kNoValue = 0x10001;   // computed: the pixel has no value

    CMemoTable() = default;
    CMemoTable(int nRows, int nCols) { Reset(nRows, nCols); }

    // nRows x nCols entries, all kUnset.
    void Reset(int nRows, int nCols)
    {
        m_nRows = nRows > 0 ? nRows : 0;
        m_nCols = nCols > 0 ? nCols : 0;
        const std::size_t n = static_cast<std::size_t>(m_nRows) * static_cast<std::size_t>(m_nCols);
        m_pEntries = std::make_unique<std::atomic<int>[]>(n);
        for (std::size_t i = 0; i < n; ++i)
            m_pEntries[i].store(kUnset, std::memory_order_relaxed);
    }

    int Rows() const { return m_nRows; }
    int Cols() const { return m_nCols; }
    bool Contains(int nRow, int nCol) const
    {
        return nRow >= 0 && nRow < m_nRows && nCol >= 0 && nCol < m_nCols;
    }
    int Load(int nRow, int nCol) const { return Entry(nRow, nCol).load(std::memory_order_relaxed); }
    void Store(int nRow, int nCol, int nValue) { Entry(nRow, nCol).store(nValue, std::memory_order_relaxed); }

private:
    std::atomic<int>& Entry(int nRow, int nCol) const
    {
        return m_pEntries[static_cast<std::size_t>(nRow) * static_cast<std::size_t>(m_nCols)
                          + static_cast<std::size_t>(nCol)];
    }

    int m_nRows = 0;
    int m_nCols = 0;
    std::unique_ptr<std::atomic<int>[]> m_pEntries;
};
