#include "registration/workers/BuildRegMap.h"

#include "platform/MessageTarget.h"
#include "platform/ParallelBands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

namespace {

constexpr const char* kCaption = "Register";

// Integer box [top, bottom) x [left, right) grown to hold points.
struct tBox {
    bool bSet = false;
    int nTop = 0, nLeft = 0, nBottom = 0, nRight = 0;

    // Adds the unit square at the point truncated toward zero.
    void Add(const CVector& p)
    {
        const int r = static_cast<int>(std::clamp(p.dRow, -1.0e9, 1.0e9));
        const int c = static_cast<int>(std::clamp(p.dCol, -1.0e9, 1.0e9));
        if (!bSet) {
            *this = {true, r, c, r + 1, c + 1};
            return;
        }
        nTop = std::min(nTop, r);
        nLeft = std::min(nLeft, c);
        nBottom = std::max(nBottom, r + 1);
        nRight = std::max(nRight, c + 1);
    }
};

// Rounds to the nearest integer, halves away from zero.
int Nearest(double d)
{
    return static_cast<int>(std::lround(std::clamp(d, -1.0e9, 1.0e9)));
}

}  // namespace

bool BuildReferenceField(const std::vector<IRegMapDoc*>& refDocs, CStarField& field, std::vector<IRegMapDoc*>& usedDocs,
                         double& dDensity, IOpnInterrupt* pInterrupt)
{
    usedDocs.clear();
    dDensity = 0.0;
    std::vector<IRegMapDoc*> docs;
    std::vector<double> densities;
    tImageRect rcUnion;
    bool bFirst = true;
    double dMax = 0.0;
    for (IRegMapDoc* pDoc : refDocs) {
        if (pDoc == nullptr)
            continue;
        const double d = StarDensity(pDoc->Stars().GetStarCount(), pDoc->CropMask().GetArea());
        docs.push_back(pDoc);
        densities.push_back(d);
        dMax = std::max(dMax, d);
        const tImageRect rc{pDoc->OriginRow(), pDoc->OriginCol(), pDoc->OriginRow() + pDoc->ImageHeight(),
                            pDoc->OriginCol() + pDoc->ImageWidth()};
        rcUnion = bFirst ? rc : rcUnion.Union(rc);
        bFirst = false;
    }
    if (!(dMax > 0.0)) {
        field.SetOrigin({0, 0}, 0, 0);
        return false;
    }
    field.SetOrigin({rcUnion.nFirstRow, rcUnion.nFirstCol}, rcUnion.Height(), rcUnion.Width());
    while (!docs.empty()) {
        // The densest remaining document (the first of equal ones).
        const size_t k = static_cast<size_t>(std::max_element(densities.begin(), densities.end()) - densities.begin());
        IRegMapDoc* pDoc = docs[k];
        const double d = densities[k];
        docs.erase(docs.begin() + static_cast<std::ptrdiff_t>(k));
        densities.erase(densities.begin() + static_cast<std::ptrdiff_t>(k));
        if (!field.AddStars(pDoc->Stars(), {pDoc->OriginRow(), pDoc->OriginCol()}, pInterrupt))
            return false;
        bool bAdded = false, bLarge = false;
        if (!field.CountOverlap(pDoc->CropMask(), {pDoc->OriginRow(), pDoc->OriginCol()}, bAdded, bLarge, pInterrupt))
            return false;
        if (bAdded) {
            usedDocs.push_back(pDoc);
            if (bLarge)
                dDensity = d;
        }
    }
    return true;
}

namespace {

// The registration of the winning match, as ApplyMatch stores it; nothing
// when it cannot all be computed. The grid's cells are rebuilt on up to
// nThreads threads, each cell from the same grid whatever thread does it.
std::optional<tRegistration> MakeRegistration(const tMatchThreadParms& winner, const CMask& cropMask, int W, int H,
                                              int nFieldOriginRow, int nFieldOriginCol, int nThreads)
{
    const tMatchXforms& xf = winner.xforms;
    const bool bMirrored = winner.bMirrored;

    // The grid in the true image frame.
    CShiftMx grid;
    CVector centre = winner.centre;
    const CShiftMx& found = winner.shiftMx;
    if (found.IsEmpty() || W < 1 || H < 1)
        return std::nullopt;
    if (bMirrored) {
        std::vector<int> colBounds(found.ColBounds().size());
        const int C = found.GetColCount();
        for (int k = 0; k <= C; ++k)
            colBounds[static_cast<size_t>(k)] = W - found.ColBounds()[static_cast<size_t>(C - k)];
        grid.InitBounds(found.RowBounds(), std::move(colBounds));
        for (int i = 0; i < found.GetRowCount(); ++i) {
            for (int j = 0; j < C; ++j) {
                CShiftVector cell = found.Cell(i, C - 1 - j);
                cell.m_position.dCol = W - cell.m_position.dCol;
                cell.m_shift.dCol = -cell.m_shift.dCol;
                grid.Cell(i, j) = cell;
            }
        }
        centre.dCol = W - centre.dCol;
    } else {
        grid = found;
    }

    // An image position as the map's transforms take it, carried to the
    // reference frame; false when the second forward transform cannot be
    // inverted there.
    auto toReference = [&](CVector p, CVector& q) {
        if (bMirrored)
            p.dCol = W - p.dCol;
        q = p + xf.reverse2.Evaluate(p);
        if (xf.reverse2.GetOrder() > 1)
            return xf.forward2.InvertPoint(p, q);
        return true;
    };

    tBox A, B;
    {
        const auto [ci, cj] = grid.FindCell(centre);
        const CVector P = grid.GetShift(ci, cj, centre);
        A.Add(P);
        CVector Q;
        if (!toReference(P, Q))
            return std::nullopt;  // the document keeps its previous registration
        B.Add(Q);
    }

    // The border of the crop mask, sampled at the grid's bands when the
    // mask is a rectangle, else pixel by pixel.
    const tImageRect& rcMask = cropMask.m_rcBounds;
    const int r0 = std::max(0, rcMask.nFirstRow), r1 = std::min(H, rcMask.nEndRow);
    const int c0 = std::max(0, rcMask.nFirstCol), c1 = std::min(W, rcMask.nEndCol);
    const bool bRect = cropMask.m_nRows == 0 || cropMask.IsRectangular(false, true);
    const int nRowSamples = bRect ? grid.GetRowCount() : r1 - r0;
    const int nColSamples = bRect ? grid.GetColCount() : c1 - c0;
    auto sampleRow = [&](int i) { return bRect ? r0 + (r1 - r0) * i / std::max(1, nRowSamples) : r0 + i; };
    auto sampleCol = [&](int k) { return bRect ? c0 + (c1 - c0) * k / std::max(1, nColSamples) : c0 + k; };
    auto visit = [&](int i, int k) {
        const CVector s{static_cast<double>(sampleRow(i)), static_cast<double>(sampleCol(k))};
        const int mr = Nearest(s.dRow) - (i == nRowSamples ? 1 : 0);
        const int mc = Nearest(s.dCol) - (k == nColSamples ? 1 : 0);
        if (cropMask.m_nRows > 0 && !cropMask.IsInside(mr, mc))
            return;
        const auto [ci, cj] = grid.FindCell(s);
        const CVector P = grid.GetShift(ci, cj, s);
        A.Add(P);
        CVector Q;
        if (toReference(P, Q))
            B.Add(Q);
    };
    if (r1 > r0 && c1 > c0) {
        for (int i = 0; i <= nRowSamples; ++i) {
            if (i == 0 || i == nRowSamples) {
                for (int k = 0; k <= nColSamples; ++k)
                    visit(i, k);
            } else {
                visit(i, 0);
                visit(i, nColSamples);
            }
        }
    }

    // The stored grid: the bands are spread over the image box first, the
    // cells re-based on the reference stars, and each cell then rebuilt at
    // the centre of its spread band, so that stored positions and stored
    // boundaries agree.
    auto spread = [](const std::vector<int>& bounds, int nFrom, int nTo, int nSize) {
        std::vector<int> out(bounds.size());
        for (size_t k = 0; k + 1 < bounds.size(); ++k)
            out[k] = nFrom + static_cast<int>(std::floor(static_cast<double>(bounds[k]) * (nTo - nFrom) / nSize + 0.5));
        out.back() = nTo;
        return out;
    };
    std::vector<int> rowBounds = spread(grid.RowBounds(), A.nTop, A.nBottom, H);
    std::vector<int> colBounds = spread(grid.ColBounds(), A.nLeft, A.nRight, W);
    CShiftMx rebased;
    rebased.InitBounds(rowBounds, colBounds);
    for (int i = 0; i < rebased.GetRowCount(); ++i) {
        for (int j = 0; j < rebased.GetColCount(); ++j) {
            CShiftVector& cell = rebased.Cell(i, j);
            cell = grid.Cell(i, j);
            cell.m_position = cell.m_position + cell.m_shift;
            cell.m_shift = -1.0 * cell.m_shift;
        }
    }
    tRegistration reg;
    reg.shiftMx.InitBounds(std::move(rowBounds), std::move(colBounds));
    RunParallelBands(rebased.GetRowCount(), std::max(1, nThreads), [&](int i, int) {
        for (int j = 0; j < rebased.GetColCount(); ++j)
            reg.shiftMx.Cell(i, j) = rebased.RebuildCell(i, j);
    });

    reg.pRegMap = std::make_unique<CRegMap>(bMirrored, true);
    reg.pRegMap->Forward() = xf.forward;
    reg.pRegMap->Reverse() = xf.reverse;
    reg.pRegMap->SecondForward() = xf.forward2;
    reg.pRegMap->SecondReverse() = xf.reverse2;
    reg.rcRegistered[0] = B.nTop + nFieldOriginRow;
    reg.rcRegistered[1] = B.nLeft + nFieldOriginCol;
    reg.rcRegistered[2] = B.nBottom + nFieldOriginRow;
    reg.rcRegistered[3] = B.nRight + nFieldOriginCol;
    reg.ptRegOffset[0] = nFieldOriginRow;
    reg.ptRegOffset[1] = nFieldOriginCol;
    return reg;
}

// Threads for rebuilding a grid's cells: a few, for a few milliseconds' work.
constexpr int kRebuildThreads = 8;

}  // namespace

bool ApplyMatch(tMatchThreadParms& winner, const CMask& cropMask, int W, int H, int nFieldOriginRow,
                int nFieldOriginCol, IRegMapDoc& target)
{
    std::optional<tRegistration> reg = MakeRegistration(winner, cropMask, W, H, nFieldOriginRow, nFieldOriginCol,
                                                        std::min(winner.nThreads, kRebuildThreads));
    if (!reg)
        return false;
    target.StoreRegistration(std::move(*reg));
    return true;
}

namespace {

// The stars of the image as the match takes them: all of them, or the
// brightest when the noise compensation or a least star diameter asks for
// it. False when cancelled.
bool TakeImageStars(const CCentroidAry& stars, const tMatchSettings& settings, CMatchStars& imageStars,
                    IOpnInterrupt* pInterrupt)
{
    const CMatchStars all = MatchStarsFrom(stars);
    double dPercent = 0.0;
    if (settings.nNoiseCompensation == 1)
        dPercent = settings.dLowPercentile;
    else if (settings.nNoiseCompensation != 0)
        dPercent = settings.dHighPercentile;
    if (settings.nNoiseCompensation == 0 && settings.nMinStarDiameter <= 0) {
        imageStars = all;
        return true;
    }
    return CullBrightest(all, imageStars, dPercent, settings.nMinBrightStars, settings.nMinStarDiameter, pInterrupt);
}

// The two sides of a match: the image's stars (as they are and mirrored)
// and the reference group's combined field with its stars and mask.
struct tMatchSides {
    CMatchStars imageStars, mirroredStars;
    bool bImageStars = false;  // the image's stars were taken
    bool bMirrored = false;    // and mirrored
    CStarField field;
    std::vector<IRegMapDoc*> usedDocs;
    double dRefDensity = 0.0;
    bool bField = false;  // the field was built
    CMatchStars refStars;
    CMatchMask refMask;
};

// The image's side and the reference's side are independent: the image's
// is prepared on a helper thread while this one builds the field. Their
// results are then taken in order, as one thread would.
void PrepareMatchSides(tMatchSides& sides, const std::vector<IRegMapDoc*>& refDocs, const IRegMapDoc& target,
                       const tMatchSettings& settings, tOpnThreadParms& parms)
{
    auto prepareImage = [&] {
        if (!TakeImageStars(target.Stars(), settings, sides.imageStars, &parms))
            return;
        sides.bImageStars = true;
        sides.imageStars.Histogram();
        sides.bMirrored = MirrorStars(sides.imageStars, sides.mirroredStars, target.ImageWidth(), &parms);
    };
    RunOnThreads(
        1, [&](int) { prepareImage(); },
        [&](int nStarted) {
            sides.bField = BuildReferenceField(refDocs, sides.field, sides.usedDocs, sides.dRefDensity, &parms);
            sides.refStars = MatchStarsFrom(sides.field.Stars());
            sides.refMask = MatchMaskFrom(sides.field.Mask());
            sides.refStars.Histogram();
            if (nStarted < 1)
                prepareImage();
        });
}

// How the race between the two orientations ended.
struct tMatchRace {
    bool bStarted = true;  // both threads ran
    int nWinner = -1;      // 0 the image as it is, 1 mirrored; -1 none
    // The registration of the image as it is, made while the mirrored
    // thread wound down (bWinningMade), or left to be made from the winner.
    std::optional<tRegistration> winning;
    bool bWinningMade = false;
};

// Runs the two orientations on threads of their own. The image as it is
// decides: when its thread finds an accepted match, the mirrored thread is
// stopped by its own flag (so that a user's Stop meanwhile stays with the
// operation) and its result is not used, even when it ended first; only
// when the image as it is finds none does a mirrored match count. Taking
// whichever thread ended first would let a chance match of the mirrored
// field win on a busy machine, and the same frames would register
// differently from one run to the next.
tMatchRace RaceOrientations(std::array<tMatchThreadParms, 2>& records, std::array<CMatchInterrupt, 2>& interrupts,
                            tOpnThreadParms& parms, const CMask& cropMask, int W, int H,
                            std::pair<int, int> fieldOrigin, const tBuildRegMapOptions& options)
{
    auto cancelled = [&parms]() { return parms.CheckOpnInterrupt() != 0; };
    tMatchRace race;
    std::array<CManualResetEvent, 2> ended;
    auto stopBoth = [&interrupts] {
        for (CMatchInterrupt& interrupt : interrupts)
            interrupt.Stop();
    };
    RunOnThreads(
        2,
        [&](int k) {
            tMatchThreadParms& record = records[static_cast<size_t>(k)];
            try {
                MatchThreadProc(record);
            } catch (...) {
                // Out of memory in a thread: that orientation found nothing.
                record.bSuccess = false;
            }
            if (options.beforeThreadEnds)
                options.beforeThreadEnds(k);
            ended[static_cast<size_t>(k)].Set();
        },
        [&](int nStarted) {
            if (nStarted < 2) {
                race.bStarted = false;
                stopBoth();
                return;
            }
            try {
                ended[0].Wait();
                if (!cancelled() && records[0].bSuccess) {
                    interrupts[1].Stop();
                    race.winning = MakeRegistration(records[0], cropMask, W, H, fieldOrigin.first, fieldOrigin.second,
                                                    std::min(records[0].nThreads, kRebuildThreads));
                    race.bWinningMade = true;
                    ended[1].Wait();
                    race.nWinner = 0;
                } else {
                    ended[1].Wait();
                    if (!cancelled() && records[1].bSuccess)
                        race.nWinner = 1;
                }
            } catch (...) {
                stopBoth();
                throw;
            }
        },
        options.nFailThreadStart);
    return race;
}

}  // namespace

tOpnResult BuildRegMap(tOpnThreadParms& parms, tBuildRegMapData& data, const tBuildRegMapOptions& options)
{
    int nGroup = -1;
    bool bSuccess = false;
    auto finish = [&]() {
        // A stop that came in after the last check still counts.
        const bool bCancelled = parms.IsCancelled() || parms.m_OpnTerminateEvent.IsSet();
        const tOpnResult result = bCancelled ? OpnCancelled : bSuccess ? OpnOk : OpnFailed;
        parms.m_DoneMsg = tMapDoneMsg{result, nGroup};
        return result;
    };
    auto cancelled = [&parms]() { return parms.CheckOpnInterrupt() != 0; };

    // The worker owns the list of reference documents from here on.
    const std::vector<IRegMapDoc*> refDocs = std::move(data.refDocs);
    data.refDocs.clear();
    if (refDocs.empty() || refDocs.front() == nullptr || data.pTarget == nullptr || data.pGroups == nullptr)
        return finish();
    const std::optional<int> group = data.pGroups->GroupOf(refDocs.front()->ImageIndex());
    if (!group)
        return finish();
    nGroup = *group;
    IRegMapDoc& target = *data.pTarget;

    const tMatchSettings settings = MatchSettingsFrom(target.MatchParms());
    CMatchProgress progress(&parms);
    progress.PostStart(&parms);
    if (cancelled())
        return finish();

    tMatchSides sides;
    PrepareMatchSides(sides, refDocs, target, settings, parms);
    if (!sides.bImageStars)
        return finish();
    if (sides.bField && !parms.IsCancelled())
        target.SetRegRefDocs(std::move(sides.usedDocs));
    if (cancelled())
        return finish();
    if (sides.field.Stars().GetStarCount() < 5 || sides.imageStars.Count() < 5)
        return finish();
    progress.Step(&parms);
    if (cancelled())
        return finish();
    progress.Step(&parms);
    if (cancelled())
        return finish();

    const int W = target.ImageWidth(), H = target.ImageHeight();
    const CMask& cropMask = target.CropMask();
    const CMatchMask imageMask =
        (cropMask.m_nRows == H && cropMask.m_nCols == W) ? MatchMaskFrom(cropMask) : CMatchMask(H, W);
    const CMatchMask mirroredMask = imageMask.Mirrored();
    if (!sides.bMirrored || cancelled())
        return finish();

    std::array<CMatchInterrupt, 2> interrupts{CMatchInterrupt(&parms), CMatchInterrupt(&parms)};
    std::array<tMatchThreadParms, 2> records;
    for (int k = 0; k < 2; ++k) {
        tMatchThreadParms& rec = records[static_cast<size_t>(k)];
        rec.bMirrored = k == 1;
        rec.pSettings = &settings;
        rec.ref = {&sides.refStars, &sides.refMask, sides.dRefDensity};
        rec.image = {k == 0 ? &sides.imageStars : &sides.mirroredStars, k == 0 ? &imageMask : &mirroredMask, 0.0};
        rec.pProgress = &progress;
        rec.pInterrupt = &interrupts[static_cast<size_t>(k)];
        rec.nThreads = std::max(1, parms.m_nProcessors);
    }

    const std::pair<int, int> fieldOrigin = sides.field.GetOrigin();
    tMatchRace race = RaceOrientations(records, interrupts, parms, cropMask, W, H, fieldOrigin, options);
    if (!race.bStarted) {
        if (parms.m_pApp != nullptr && !parms.m_pApp->IsScriptRunning())
            parms.m_pApp->AppMessageBox("Cannot start the star-matching threads.", kCaption, MbOk | MbIconExclamation);
        return finish();
    }
    if (race.nWinner >= 0 && !cancelled()) {
        if (race.bWinningMade) {
            bSuccess = race.winning.has_value();
            if (race.winning)
                target.StoreRegistration(std::move(*race.winning));
        } else {
            bSuccess = ApplyMatch(records[static_cast<size_t>(race.nWinner)], cropMask, W, H, fieldOrigin.first,
                                  fieldOrigin.second, target);
        }
    }
    return finish();
}

tOpnResult BuildRegMapProc(tOpnThreadParms& parms)
{
    tBuildRegMapData* pData = parms.m_Data.Get<tBuildRegMapData>();
    if (pData == nullptr)
        return OpnFailed;
    return BuildRegMap(parms, *pData);
}
