// Dumps the exact stars (every value in hexadecimal floating point) and a
// hash of the stars mask that Locate Stars finds on a set of frames that
// look real, in both modes, at each thread count given, into one file per
// thread count: DIR/stars-tN.txt. Two builds locate the same stars when
// their files compare equal (bench/stars/check_dumps.sh does it).
//   stars_dump DIR [THREADS...]      (threads 1 2 4 8 16 32 by default)
#include "bench/stars/SyntheticField.h"
#include "documents/DocData.h"
#include "registration/workers/LocateStars.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: stars_dump DIR [THREADS...]\n");
        return 2;
    }
    const std::string strDir = argv[1];
    std::vector<int> threads;
    for (int i = 2; i < argc; ++i)
        threads.push_back(std::max(1, std::atoi(argv[i])));
    if (threads.empty())
        threads = {1, 2, 4, 8, 16, 32};

    struct tFrame {
        const char* szName;
        int nRows, nCols;
        tFieldColour colour;
        unsigned nSeed;
        bool bCrowded;
        int nBayerPattern = 0;
        int nBits = 16;
    };
    // The Bayer frames cover the patterns' other parities, an odd width and
    // 8-bit samples too.
    const tFrame frames[] = {
        {"mono-a", 3000, 4000, tFieldColour::Mono, 11, false},
        {"mono-b", 3000, 4000, tFieldColour::Mono, 12, false},
        {"mono-c", 3000, 4000, tFieldColour::Mono, 13, false},
        {"mono-crowded", 3000, 4000, tFieldColour::Mono, 14, true},
        {"bayer", 3000, 4000, tFieldColour::Bayer, 15, false},
        {"bayer-bggr", 1999, 3001, tFieldColour::Bayer, 17, false, 3},
        {"bayer-grbg-8bit", 2000, 3000, tFieldColour::Bayer, 18, false, 1, 8},
        {"rgb", 2000, 3000, tFieldColour::Rgb, 16, false},
    };
    std::vector<std::FILE*> files;
    for (int n : threads) {
        const std::string strPath = strDir + "/stars-t" + std::to_string(n) + ".txt";
        std::FILE* f = std::fopen(strPath.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "%s: cannot write\n", strPath.c_str());
            return 1;
        }
        files.push_back(f);
    }
    // Every member of the family of skies too (SyntheticField.h): each kind
    // of sky stresses the scanner differently.
    std::vector<std::string> docs;
    for (const tFrame& frame : frames)
        docs.emplace_back(frame.szName);
    const std::vector<tSkyMember> family = SkyFamily();
    for (const tSkyMember& m : family)
        docs.emplace_back(m.szName);
    for (std::size_t k = 0; k < docs.size(); ++k) {
        std::unique_ptr<CQuenMarkDocData> p;
        if (k < std::size(frames)) {
            const tFrame& frame = frames[k];
            p = MakeFieldDoc(frame.nRows, frame.nCols, frame.colour, frame.nSeed, frame.bCrowded, frame.nBayerPattern,
                             frame.nBits);
        } else {
            for (const tSkyMember& m : family)
                if (docs[k] == m.szName)
                    p = MakeSpecDoc(m.spec, m.spec.nSeed + 1);
        }
        const char* szName = docs[k].c_str();
        p->m_pImageData->UpdateStatistics(false, false, false);
        for (std::size_t t = 0; t < threads.size(); ++t)
            for (int nMode : {0, 1}) {
                std::FILE* f = files[t];
                tOpnThreadParms parms;
                parms.m_pDocument = p.get();
                parms.m_nProcessors = threads[t];
                parms.m_Data = COpnData(nMode);
                parms.ResetForStart(false);
                if (LocateStarsProc(parms) != OpnOk)
                    return 1;
                std::fprintf(f, "field %s mode=%d count=%d\n", szName, nMode, p->m_Stars.GetStarCount());
                for (int r = 0; r < p->m_Stars.GetRowCount(); ++r)
                    for (const CStarInfo& s : p->m_Stars.GetRow(r))
                        std::fprintf(f, "%d,%d,%a,%a,%a,%d\n", s.m_nRow, s.m_nCol, s.m_dRow, s.m_dCol, s.m_dBrightness,
                                     s.m_nSize);
                unsigned long long h = 1469598103934665603ull;
                for (const auto& row : p->m_pImageData->m_StarsMask.m_Spans) {
                    for (int v : row)
                        h = (h ^ static_cast<unsigned>(v)) * 1099511628211ull;
                    h = (h ^ 0xffffu) * 1099511628211ull;
                }
                std::fprintf(f, "mask %llx\n", h);
            }
    }
    for (std::FILE* f : files)
        if (std::fclose(f) != 0)
            return 1;
    return 0;
}
