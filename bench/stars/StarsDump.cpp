// Dumps the exact stars (and a hash of the stars mask) located on the
// synthetic fields, for bit-for-bit comparisons between builds.
//   stars_dump THREADS
#include "bench/stars/SyntheticField.h"
#include "documents/DocData.h"
#include "registration/workers/LocateStars.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

int main(int argc, char** argv)
{
    const int nThreads = argc > 1 ? std::atoi(argv[1]) : 1;
    for (int nBayer : {0, 1})
        for (int nStars : {3000, 30000}) {
            auto p = MakeFieldDoc(3000, 4000, nStars, nBayer != 0, static_cast<unsigned>(12 * 7 + nStars));
            p->m_pImageData->UpdateStatistics(false, false, false);
            for (int nMode : {0, 1}) {
                tOpnThreadParms parms;
                parms.m_pDocument = p.get();
                parms.m_nProcessors = nThreads;
                parms.m_Data = COpnData(nMode);
                parms.ResetForStart(false);
                if (LocateStarsProc(parms) != OpnOk)
                    return 1;
                std::printf("field bayer=%d stars=%d mode=%d count=%d\n", nBayer, nStars, nMode,
                            p->m_Stars.GetStarCount());
                for (int r = 0; r < p->m_Stars.GetRowCount(); ++r)
                    for (const CStarInfo& s : p->m_Stars.GetRow(r))
                        std::printf("%d,%d,%a,%a,%a,%d\n", s.m_nRow, s.m_nCol, s.m_dRow, s.m_dCol, s.m_dBrightness,
                                    s.m_nSize);
                unsigned long long h = 1469598103934665603ull;
                for (const auto& row : p->m_pImageData->m_StarsMask.m_Spans) {
                    for (int v : row)
                        h = (h ^ static_cast<unsigned>(v)) * 1099511628211ull;
                    h = (h ^ 0xffffu) * 1099511628211ull;
                }
                std::printf("mask %llx\n", h);
            }
        }
    return 0;
}
