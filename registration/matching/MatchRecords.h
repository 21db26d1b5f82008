#pragma once

#include "registration/transform/BasedVector.h"
#include "registration/transform/PolyXform.h"
#include "registration/transform/Vector.h"

#include "platform/AppSeam.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class CNbrStarSet;
class IWorkerMsgSink;

// A candidate map: matched star pairs (reference star as base, image star
// as tip), the affine transform fitted to its seed pairs and the reference
// set whose best match seeded it.
struct CMapBuildLst {
    CBasedVectorLst m_Pairs;
    std::unique_ptr<CPolyXform> m_pXform;
    const CNbrStarSet* m_pSeed = nullptr;

    int32_t Size() const { return static_cast<int32_t>(m_Pairs.size()); }
    // The mean of the bases; (0, 0) for an empty map.
    CVector GetMeanBase() const;
    // Appends copies of the other map's pairs that this map does not hold.
    void AddMissing(const CMapBuildLst& other);
};

// Candidate maps, largest first where the builder sorts them.
using CMapBuildLstLst = std::vector<std::unique_ptr<CMapBuildLst>>;

// Inserts a map before the first map with fewer pairs (after equal ones).
void InsertBySize(CMapBuildLstLst& maps, std::unique_ptr<CMapBuildLst> pMap);

// The reference sets that have a best match, by ascending best score; a
// set stands once, before sets of equal score. Does not own the sets.
class CStarMatchLst {
public:
    // Moves (or adds) the set to the place of its current best score.
    void Place(CNbrStarSet* pSet);
    size_t Size() const { return m_byScore.size(); }
    bool Empty() const { return m_byScore.empty(); }
    // The sets in list order.
    std::vector<CNbrStarSet*> Sets(size_t nMax = SIZE_MAX) const;

private:
    std::multimap<double, CNbrStarSet*> m_byScore;
    std::unordered_map<const CNbrStarSet*, std::multimap<double, CNbrStarSet*>::iterator> m_where;
};

// The interrupt check of one matching thread: its own stop flag, set by
// the worker to stop the thread that lost the race, and then the
// operation's own check. The user's Stop goes to the operation and is
// never confused with the worker's stop of a loser.
class CMatchInterrupt : public IOpnInterrupt {
public:
    explicit CMatchInterrupt(IOpnInterrupt* pOpn) : m_pOpn(pOpn) {}
    int CheckOpnInterrupt() override
    {
        if (m_bStop.load(std::memory_order_acquire))
            return 1;
        return m_pOpn != nullptr ? m_pOpn->CheckOpnInterrupt() : 0;
    }
    void Stop() { m_bStop.store(true, std::memory_order_release); }
    bool Stopped() const { return m_bStop.load(std::memory_order_acquire); }

private:
    IOpnInterrupt* m_pOpn;
    std::atomic<bool> m_bStop{false};
};

// The progress steps of one registration-map run, shared by the worker and
// both matching threads: each step is one atomic increment, posted to the
// view as WM_STEP_PROGRESS (steps, 30) unless the run is being stopped.
class CMatchProgress {
public:
    static constexpr int32_t kStepTotal = 30;
    explicit CMatchProgress(IWorkerMsgSink* pTarget = nullptr) : m_pTarget(pTarget) {}
    void Reset() { m_nSteps.store(0); }
    // Posts step 0 (the counter is not advanced).
    void PostStart(IOpnInterrupt* pInterrupt);
    void Step(IOpnInterrupt* pInterrupt);
    int32_t Steps() const { return m_nSteps.load(); }
    // Where the steps go; the refinement posts its cell-filling progress
    // there too. Null: nowhere.
    IWorkerMsgSink* Target() const { return m_pTarget; }

private:
    IWorkerMsgSink* m_pTarget;
    std::atomic<int32_t> m_nSteps{0};
};

// sqrt(a^2 + b^2) without overflow or underflow (Moler-Morrison iteration).
double SafeHypot(double a, double b);

// Removes, one at a time, the pair that fits a reverse transform worst,
// until the largest residual is within twice the mean (in image pixels).
// True when the remaining pairs are consistent. On failure (fewer pairs
// than an affine fit needs, or a fit that fails) the list is left as it was.
bool RejectOutliers(CBasedVectorLst& pairs);
