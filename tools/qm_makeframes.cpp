// Renders a pair of star-field frames for trying registration out: a
// reference frame and a second frame of the same sky seen through a known
// rotation, shift and radial distortion, each with its own noise. Writes
// both as 16-bit FITS and a catalogue of the true star positions.
//
//   qm_makeframes OUTDIR [--rows N] [--cols N] [--stars N] [--seed N]
//
// OUTDIR gets reference.fit, frame.fit and catalogue.csv; the catalogue has
// one line per star: its true row and column in the reference, its true row
// and column in the frame (empty when it falls outside), and its peak.
// Positions are continuous: pixel (r, c) covers [r, r + 1) x [c, c + 1).
#include "imagefiles/FITSImage.h"
#include "imagefiles/PlainImageStore.h"
#include "platform/ConsoleAppServices.h"
#include "platform/TextPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct tStar {
    double dRow, dCol, dPeak;
};

struct tSpec {
    int nRows = 3000;
    int nCols = 4000;
    int nStars = 5000;
    unsigned nSeed = 7;
    double dAngle = 0.6;                  // degrees
    double dShiftRow = 14.3, dShiftCol = -9.7;
    double dCornerDistortion = 5.0;       // pixels at the corners
    double dFwhm = 3.0;
    double dBackground = 1000.0;
    double dNoise = 15.0;
};

// Reference position to frame position: rotation about the centre, shift,
// then a radial distortion growing with the cube of the distance.
struct tMapping {
    double cr, cc, ca, sa, dr, dc, k;
    explicit tMapping(const tSpec& s)
        : cr(s.nRows / 2.0), cc(s.nCols / 2.0), ca(std::cos(s.dAngle * 3.14159265358979323846 / 180)),
          sa(std::sin(s.dAngle * 3.14159265358979323846 / 180)), dr(s.dShiftRow), dc(s.dShiftCol),
          k(s.dCornerDistortion / std::pow(std::hypot(cr, cc), 3))
    {
    }
    void Apply(double r, double c, double& outR, double& outC) const
    {
        const double y = r - cr, x = c - cc;
        const double yy = ca * y - sa * x + dr, xx = sa * y + ca * x + dc;
        const double f = 1.0 + k * (yy * yy + xx * xx);
        outR = cr + f * yy;
        outC = cc + f * xx;
    }
};

// Gaussian stars on a noisy background, quantised to 16 bits.
void Render(const tSpec& spec, const std::vector<tStar>& stars, unsigned nSeed, CPlainImageStore& out)
{
    std::vector<float> flux(static_cast<std::size_t>(spec.nRows) * spec.nCols, 0.0f);
    const double sigma = spec.dFwhm / 2.3548;
    const int nReach = static_cast<int>(std::ceil(4 * sigma)) + 1;
    for (const tStar& s : stars) {
        const int r0 = std::max(0, static_cast<int>(s.dRow) - nReach);
        const int r1 = std::min(spec.nRows - 1, static_cast<int>(s.dRow) + nReach);
        const int c0 = std::max(0, static_cast<int>(s.dCol) - nReach);
        const int c1 = std::min(spec.nCols - 1, static_cast<int>(s.dCol) + nReach);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const double y = r + 0.5 - s.dRow, x = c + 0.5 - s.dCol;
                flux[static_cast<std::size_t>(r) * spec.nCols + c] +=
                    static_cast<float>(s.dPeak * std::exp(-(x * x + y * y) / (2 * sigma * sigma)));
            }
    }
    out.m_Desc.m_nChannels = 1;
    out.m_Desc.m_nBits = 16;
    out.m_Desc.m_nMaxValue = 65535;
    out.m_Desc.m_nWidth = spec.nCols;
    out.m_Desc.m_nHeight = spec.nRows;
    out.CreateMx();
    const int nThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = t; r < spec.nRows; r += nThreads) {
                std::mt19937 rng(nSeed * 1000003u + static_cast<unsigned>(r));
                std::normal_distribution<double> noise(0.0, spec.dNoise);
                std::uint16_t* row = out.m_Mx.RowWords(r);
                for (int c = 0; c < spec.nCols; ++c) {
                    const double v = spec.dBackground + flux[static_cast<std::size_t>(r) * spec.nCols + c] + noise(rng);
                    row[c] = static_cast<std::uint16_t>(std::clamp(std::floor(v + 0.5), 0.0, 65535.0));
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
}

bool WriteFits(const std::filesystem::path& path, CPlainImageStore& image, IAppServices& app)
{
    CFITSParms parms = FITSParmsFromSettings(app.Settings());
    parms.InitFromImage(image.m_Desc);
    CFITSDesc header(parms, image.m_Desc);
    CFITSImage fits(path, image, app, header);
    if (!fits.Write()) {
        std::fprintf(stderr, "%s: cannot write: %s\n", PathToUtf8(path).c_str(), fits.ErrorText().c_str());
        return false;
    }
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: qm_makeframes OUTDIR [--rows N] [--cols N] [--stars N] [--seed N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    tSpec spec;
    std::string strDir;
    for (int i = 1; i < argc; ++i) {
        auto value = [&](int& n) {
            if (i + 1 >= argc)
                return false;
            n = std::atoi(argv[++i]);
            return true;
        };
        int n = 0;
        if (std::strcmp(argv[i], "--rows") == 0 && value(n))
            spec.nRows = std::max(n, 64);
        else if (std::strcmp(argv[i], "--cols") == 0 && value(n))
            spec.nCols = std::max(n, 64);
        else if (std::strcmp(argv[i], "--stars") == 0 && value(n))
            spec.nStars = std::max(n, 10);
        else if (std::strcmp(argv[i], "--seed") == 0 && value(n))
            spec.nSeed = static_cast<unsigned>(n);
        else if (argv[i][0] == '-' || !strDir.empty())
            return Usage();
        else
            strDir = argv[i];
    }
    if (strDir.empty())
        return Usage();
    const std::filesystem::path dir = PathFromUtf8(strDir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    // Stars spread evenly, few bright and many faint.
    std::mt19937 rng(spec.nSeed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const tMapping mapping(spec);
    std::vector<tStar> refStars, frameStars;
    std::vector<int> inFrame;
    for (int k = 0; k < spec.nStars; ++k) {
        const tStar s{4 + u(rng) * (spec.nRows - 8), 4 + u(rng) * (spec.nCols - 8), 400.0 * std::pow(60.0, u(rng))};
        refStars.push_back(s);
        double r, c;
        mapping.Apply(s.dRow, s.dCol, r, c);
        const bool bIn = r >= 0 && r < spec.nRows && c >= 0 && c < spec.nCols;
        inFrame.push_back(bIn ? 1 : 0);
        frameStars.push_back({r, c, s.dPeak});
    }

    CConsoleAppServices app;
    const tCoreSettings settings;
    {
        CPlainImageStore image(settings);
        Render(spec, refStars, spec.nSeed + 1, image);
        if (!WriteFits(dir / "reference.fit", image, app))
            return 1;
    }
    {
        CPlainImageStore image(settings);
        Render(spec, frameStars, spec.nSeed + 2, image);
        if (!WriteFits(dir / "frame.fit", image, app))
            return 1;
    }
    const std::filesystem::path catalogue = dir / "catalogue.csv";
    std::FILE* f = std::fopen(PathToUtf8(catalogue).c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write\n", PathToUtf8(catalogue).c_str());
        return 1;
    }
    std::fprintf(f, "ref_row,ref_col,frame_row,frame_col,peak\n");
    for (std::size_t k = 0; k < refStars.size(); ++k) {
        if (inFrame[k])
            std::fprintf(f, "%.4f,%.4f,%.4f,%.4f,%.1f\n", refStars[k].dRow, refStars[k].dCol, frameStars[k].dRow,
                         frameStars[k].dCol, refStars[k].dPeak);
        else
            std::fprintf(f, "%.4f,%.4f,,,%.1f\n", refStars[k].dRow, refStars[k].dCol, refStars[k].dPeak);
    }
    const bool bOk = std::fclose(f) == 0;
    std::printf("rendered %d x %d frames with %d stars: rotation %.2f deg, shift (%.1f, %.1f) px, radial "
                "distortion %.1f px at the corners, noise %.0f on %.0f\n",
                spec.nCols, spec.nRows, spec.nStars, spec.dAngle, spec.dShiftRow, spec.dShiftCol,
                spec.dCornerDistortion, spec.dNoise, spec.dBackground);
    std::printf("wrote %s, %s and %s\n", PathToUtf8(dir / "reference.fit").c_str(),
                PathToUtf8(dir / "frame.fit").c_str(), PathToUtf8(catalogue).c_str());
    return bOk ? 0 : 1;
}
