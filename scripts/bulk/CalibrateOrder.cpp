#include "scripts/bulk/CalibrateOrder.h"

#include <algorithm>
#include <cstddef>

std::int64_t OverlapArea(const tImageRect& a, const tImageRect& b)
{
    const std::int64_t nRows = std::int64_t{std::min(a.nEndRow, b.nEndRow)} - std::max(a.nFirstRow, b.nFirstRow);
    const std::int64_t nCols = std::int64_t{std::min(a.nEndCol, b.nEndCol)} - std::max(a.nFirstCol, b.nFirstCol);
    return nRows > 0 && nCols > 0 ? nRows * nCols : 0;
}

std::vector<tCalibratePick> CalibrateOrder(const std::vector<tImageRect>& refs,
                                           const std::vector<tImageRect>& candidates)
{
    // Instead of searching the whole matrix of references and candidates at
    // every step, each candidate keeps its best cell: the largest area over
    // the rows filled so far, in the earliest row. A new row replaces it only
    // with a strictly larger area, since a later row loses ties. The step's
    // pick is then the largest best area, the earliest row, the earliest
    // candidate: the first cell a row-by-row, column-by-column search finds.
    struct tBest {
        std::int64_t nArea = 0;
        int nRow = -1;
        bool bUsed = false;
    };
    const std::size_t nCands = candidates.size();
    std::vector<tBest> best(nCands);
    const auto addRow = [&](const tImageRect& rc, int nRow) {
        for (std::size_t k = 0; k < nCands; ++k) {
            if (best[k].bUsed)
                continue;
            const std::int64_t nArea = OverlapArea(rc, candidates[k]);
            if (nArea > best[k].nArea)
                best[k] = {nArea, nRow, false};
        }
    };
    int nRows = 0;
    for (const tImageRect& rc : refs)
        addRow(rc, nRows++);

    std::vector<tCalibratePick> picks;
    for (;;) {
        std::size_t nPick = nCands;
        for (std::size_t k = 0; k < nCands; ++k) {
            const tBest& b = best[k];
            if (b.bUsed || b.nArea <= 0)
                continue;
            if (nPick == nCands || b.nArea > best[nPick].nArea ||
                (b.nArea == best[nPick].nArea && b.nRow < best[nPick].nRow))
                nPick = k;
        }
        if (nPick == nCands)
            break;
        best[nPick].bUsed = true;
        picks.push_back({static_cast<int>(nPick), best[nPick].nRow, best[nPick].nArea});
        addRow(candidates[nPick], nRows++);
    }
    return picks;
}
