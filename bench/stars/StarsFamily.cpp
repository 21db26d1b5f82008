// Locate Stars over the family of skies (SkyFamily in SyntheticField.h):
// per member the stars found and the megapixels per second at each thread
// count, the best of N runs.
//   stars_family [--threads 1,32] [--repeat N] [MEMBER...]
// MEMBER picks members by name (a prefix is enough); all by default.
#include "bench/stars/SyntheticField.h"
#include "documents/DocData.h"
#include "registration/workers/LocateStars.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<int> threads{1, 32};
    int nRepeat = 3;
    std::vector<std::string> names;
    // A value option counts only when another argument follows it; as the last argument it falls
    // through to the dash branch, which prints the usage and returns 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads.clear();
            std::stringstream s(argv[++i]);
            std::string item;
            // Text that atoi can't read gives 0, which is raised to one thread, as zero and
            // negative counts are.
            while (std::getline(s, item, ','))
                threads.push_back(std::max(1, std::atoi(item.c_str())));
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            nRepeat = std::max(1, std::atoi(argv[++i]));
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: stars_family [--threads 1,32] [--repeat N] [MEMBER...]\n");
            return 2;
        } else {
            names.emplace_back(argv[i]);
        }
    }
    for (const tSkyMember& m : SkyFamily()) {
        // A name selects by prefix, so "grad" runs three members and "flat-gauss-f3" runs five.
        if (!names.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
                return std::strncmp(m.szName, n.c_str(), n.size()) == 0;
            }))
            continue;
        // StarsDump.cpp uses the same seed plus one, so both tools work on the same frames.
        auto doc = MakeSpecDoc(m.spec, m.spec.nSeed + 1);
        doc->m_pImageData->UpdateStatistics(false, false, false);
        const double dMpx = static_cast<double>(m.spec.nRows) * m.spec.nCols / 1e6;
        std::printf("%-28s", m.szName);
        for (int n : threads) {
            double dBest = 1e30;
            for (int k = 0; k < nRepeat; ++k) {
                // Each run gets new parameters but shares the document; the reset stays outside
                // the measured span, as do the statistics built above.
                tOpnThreadParms parms;
                parms.m_pDocument = doc.get();
                parms.m_nProcessors = n;
                parms.ResetForStart(false);
                const auto a = std::chrono::steady_clock::now();
                if (LocateStarsProc(parms) != OpnOk)
                    return 1;
                // The fastest run counts, as it is the one least disturbed by other load; 12
                // megapixels in 0.1 s print as 120.0 Mpx/s.
                dBest = std::min(dBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
            }
            std::printf("  %2d thr %7.1f Mpx/s", n, dMpx / dBest);
        }
        // The count is what the last run at the last thread count left in the document.
        std::printf("  %6d stars\n", doc->m_Stars.GetStarCount());
        std::fflush(stdout);
    }
    return 0;
}
