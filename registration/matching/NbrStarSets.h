#pragma once

#include "registration/matching/MatchSettings.h"
#include "registration/matching/MatchStars.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

class IOpnInterrupt;

// One neighbour of a set: a star of the field (not owned) and its distance
// from the set's centre.
struct CNbrStar {
    const tMatchStar* pStar = nullptr;
    double dDistance = 0.0;
};

// A star (the centre) with its nearest neighbours, described by distance
// ratios and signed angles that do not change under shift, rotation and
// uniform scale. Sets of the reference field are filed under several bucket
// codes, those of the image under one, so that only sets with a common code
// are compared.
class CNbrStarSet {
public:
    CNbrStarSet(const tMatchSettings* pSettings, const tMatchStar* pCentre);
    // Constructs and searches for up to n neighbours (see FindNeighbours).
    CNbrStarSet(const tMatchSettings* pSettings, const CMatchStars& stars, const tMatchStar* pCentre, int32_t n,
                double dMinDistance, double dMaxDistance, const CNbrStarSet* pExclude, double dMinBrightness);

    // Fills the set with the up to n nearest stars whose brightness is at
    // least dMinBrightness (-1: the centre's) and whose distance lies in
    // (dMinDistance, dMaxDistance), skipping the centre and neighbours of
    // pExclude. Rows are searched outward from the centre's; ties go to the
    // star found first.
    void FindNeighbours(const CMatchStars& stars, int32_t n, double dMinDistance, double dMaxDistance,
                        const CNbrStarSet* pExclude, double dMinBrightness);

    void AddNeighbour(const tMatchStar* pStar);  // appended; the caller keeps the distance order
    void ComputeDescriptors();
    void ComputeBucketCodes(double dTolerance, bool bMultipleCodes);

    // Copies the next k-subset of the neighbours (in lexicographic order of
    // their ranks) into a new set; false after the last subset.
    bool NextSubset(int32_t k, std::unique_ptr<CNbrStarSet>& pSubset);

    // How far the shape of this set is from other's: the largest relative
    // ratio error or angle error, lower is better; a value of dCap or more
    // means no better than the cap. Sets with degenerate geometry (two stars
    // at one position) never match.
    double Score(const CNbrStarSet& other, double dCap) const;

    const tMatchStar* Centre() const { return m_pCentre; }
    const std::vector<CNbrStar>& Neighbours() const { return m_neighbours; }
    const std::vector<double>& Ratios() const { return m_ratios; }
    const std::vector<double>& Angles() const { return m_angles; }
    const std::vector<int32_t>& BucketCodes() const { return m_codes; }
    const tMatchSettings* Settings() const { return m_pSettings; }

    int32_t m_nRefCount = 0;                    // bucket lists that hold the set
    const CNbrStarSet* m_pBestMatch = nullptr;  // set of the other field that matched best
    double m_dBestScore = std::numeric_limits<double>::infinity();

private:
    // The tests give sets descriptors of their own choosing.
    friend struct tNbrStarSetAccess;

    const tMatchSettings* m_pSettings;
    const tMatchStar* m_pCentre;
    std::vector<CNbrStar> m_neighbours;  // ascending distance
    std::vector<int32_t> m_codes;
    std::vector<double> m_ratios;
    std::vector<double> m_angles;
    std::vector<size_t> m_cursor;
};

// Digit code (0, 1, 2) of one bucket-code digit value.
int32_t BucketDigitCode(double dValue);

// The neighbour-star sets of one star field, in levels of decreasing
// brightness; each level an array of buckets of sets. Owns its sets.
class CNbrStarSetsAry {
public:
    CNbrStarSetsAry(const CMatchStars* pStars, int32_t k, double dSearchSize, const tMatchSettings* pSettings,
                    bool bMultipleCodes);

    // Adds level nLevel with the sets of the next brightness band: centres
    // from the top down until nRequested stars are in, each with its k
    // nearest brighter neighbours (more, with all their k-subsets, when the
    // field is sparse and bExtend is set). False when cancelled.
    bool BuildLevel(int32_t nLevel, int32_t nRequested, bool bExtend, int32_t nSetBudget, IOpnInterrupt* pInterrupt);
    void AddLevel(int32_t nLevel);
    // Files a set under each of its bucket codes in the last level.
    void FileSet(std::unique_ptr<CNbrStarSet> pSet);

    int32_t LevelCount() const { return static_cast<int32_t>(m_levels.size()); }
    int64_t BucketCount() const { return m_nBuckets; }
    // The sets of one bucket (empty when none was filed there).
    const std::vector<CNbrStarSet*>& Bucket(int32_t nLevel, int32_t nBucket) const;
    // The non-empty buckets of a level, by ascending code.
    const std::map<int32_t, std::vector<CNbrStarSet*>>& Buckets(int32_t nLevel) const;
    int32_t BandLowerLevel() const { return m_nBandLower; }
    int32_t LowestLevelUsed() const { return m_nLowestUsed; }
    int32_t K() const { return m_nK; }

private:
    // Buckets are kept sparse (by code, ascending): with many neighbours per
    // set the code space is far larger than the sets filed in it.
    struct tLevel {
        std::vector<std::unique_ptr<CNbrStarSet>> sets;
        std::map<int32_t, std::vector<CNbrStarSet*>> buckets;
    };
    const CMatchStars* m_pStars;
    int32_t m_nK;
    double m_dSearchSize;
    bool m_bMultipleCodes;
    const tMatchSettings* m_pSettings;
    int32_t m_nBandLower;
    int32_t m_nLowestUsed;
    int64_t m_nBuckets;
    std::vector<tLevel> m_levels;
};
