// Renders a pair of star-field frames for trying registration out: a
// reference frame and a second frame of the same sky seen through a known
// rotation, shift and radial distortion, each with its own noise and
// cosmic-ray hits. The frames look like real 16-bit camera frames (see
// tools/FieldRender.h): power-law star brightness down to well below the
// detection limit, a few saturated stars, a sky gradient, hot pixels.
// Writes both as FITS and a catalogue of the true star positions.
//
//   qm_makeframes OUTDIR [--mpx 12|24] [--rows N] [--cols N] [--colour mono|rgb|bayer]
//                 [--stars N] [--power A] [--brightest PEAK] [--noise SIGMA] [--gradient LEVELS]
//                 [--fwhm PX] [--hot FRACTION] [--seed N] [--angle DEG] [--distortion PX]
//
// 12 MP is 4000 x 3000, 24 MP 6000 x 4000; --rows and --cols choose any
// size. --stars sets how many stars the sky holds, detectable or not
// (about 60,000 per megapixel by default, of which about 8,000 in a 12 MP
// frame are detected); --power and --brightest shape the brightness law
// (--stars 150000 --power 0.8 gives a crowded 12 MP field).
// --distortion is the radial distortion at the corners (5 px by default;
// 0 for a pair without).
// OUTDIR gets reference.fit, frame.fit and catalogue.csv; the catalogue has
// one line per star of peak 40 or more (twice the noise): its true row and
// column in the reference, its true row and column in the frame (empty when
// it falls outside), and its peak above the sky. Positions are continuous:
// pixel (r, c) covers [r, r + 1) x [c, c + 1).
#include "imagefiles/FITSImage.h"
#include "imagefiles/PlainImageStore.h"
#include "platform/ConsoleAppServices.h"
#include "platform/TextPath.h"
#include "tools/FieldRender.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct tPairSpec {
    tFieldSpec field;
    int nStars = -1;      // -1: the field's density
    double dAngle = 0.6;  // degrees
    double dShiftRow = 14.3, dShiftCol = -9.7;
    double dCornerDistortion = 5.0;  // pixels at the corners
};

// Reference position to frame position: rotation about the centre, shift,
// then a radial distortion growing with the cube of the distance.
struct tMapping {
    double cr, cc, ca, sa, dr, dc, k;
    explicit tMapping(const tPairSpec& s)
        : cr(s.field.nRows / 2.0),
          cc(s.field.nCols / 2.0),
          ca(std::cos(s.dAngle * 3.14159265358979323846 / 180)),
          sa(std::sin(s.dAngle * 3.14159265358979323846 / 180)),
          dr(s.dShiftRow),
          dc(s.dShiftCol),
          k(s.dCornerDistortion / std::pow(std::hypot(cr, cc), 3))
    {}
    void Apply(double r, double c, double& outR, double& outC) const
    {
        const double y = r - cr, x = c - cc;
        const double yy = ca * y - sa * x + dr, xx = sa * y + ca * x + dc;
        const double f = 1.0 + k * (yy * yy + xx * xx);
        outR = cr + f * yy;
        outC = cc + f * xx;
    }
};

void Render(const tFieldSpec& spec, const std::vector<tFieldStar>& stars, unsigned nSeed, CPlainImageStore& out)
{
    const int nThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    const std::vector<std::uint16_t> samples = RenderField(spec, stars, nSeed, nThreads);
    const int nChannels = FieldChannels(spec);
    out.m_Desc.m_nChannels = nChannels;
    out.m_Desc.m_nBits = 16;
    out.m_Desc.m_nMaxValue = 65535;
    out.m_Desc.m_nWidth = spec.nCols;
    out.m_Desc.m_nHeight = spec.nRows;
    out.m_Desc.m_nBayerPattern = spec.colour == tFieldColour::Bayer ? 0 : -1;
    out.CreateMx();
    const std::size_t nRow = static_cast<std::size_t>(spec.nCols) * static_cast<std::size_t>(nChannels);
    for (int r = 0; r < spec.nRows; ++r)
        std::copy_n(samples.data() + static_cast<std::size_t>(r) * nRow, nRow, out.m_Mx.RowWords(r));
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
    std::fprintf(stderr,
                 "usage: qm_makeframes OUTDIR [--mpx 12|24] [--rows N] [--cols N] [--colour mono|rgb|bayer]\n"
                 "                     [--stars N] [--power A] [--brightest PEAK] [--noise SIGMA] [--gradient LEVELS]\n"
                 "                     [--fwhm PX] [--hot FRACTION] [--seed N] [--angle DEG] [--distortion PX]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    tPairSpec spec;
    tFieldSpec& field = spec.field;
    std::string strDir;
    for (int i = 1; i < argc; ++i) {
        const bool bValue = i + 1 < argc;
        const char* szArg = argv[i];
        auto number = [&] { return std::atof(argv[++i]); };
        if (std::strcmp(szArg, "--mpx") == 0 && bValue) {
            const bool b24 = number() >= 24;
            field.nRows = b24 ? 4000 : 3000;
            field.nCols = b24 ? 6000 : 4000;
        } else if (std::strcmp(szArg, "--rows") == 0 && bValue) {
            field.nRows = std::clamp(static_cast<int>(number()), 64, 30000);
        } else if (std::strcmp(szArg, "--cols") == 0 && bValue) {
            field.nCols = std::clamp(static_cast<int>(number()), 64, 30000);
        } else if (std::strcmp(szArg, "--stars") == 0 && bValue) {
            spec.nStars = std::clamp(static_cast<int>(number()), 10, 10000000);
        } else if (std::strcmp(szArg, "--noise") == 0 && bValue) {
            field.dNoise = std::clamp(number(), 0.0, 5000.0);
        } else if (std::strcmp(szArg, "--gradient") == 0 && bValue) {
            field.dGradient = std::clamp(number(), -5000.0, 50000.0);
        } else if (std::strcmp(szArg, "--hot") == 0 && bValue) {
            field.dHotFraction = std::clamp(number(), 0.0, 0.1);
        } else if (std::strcmp(szArg, "--fwhm") == 0 && bValue) {
            field.dFwhm = std::clamp(number(), 0.5, 30.0);
        } else if (std::strcmp(szArg, "--power") == 0 && bValue) {
            field.dPowerLaw = std::clamp(number(), 0.2, 5.0);
        } else if (std::strcmp(szArg, "--brightest") == 0 && bValue) {
            field.dBrightestPeak = std::clamp(number(), 10.0, 1e7);
        } else if (std::strcmp(szArg, "--seed") == 0 && bValue) {
            field.nSeed = static_cast<unsigned>(number());
        } else if (std::strcmp(szArg, "--angle") == 0 && bValue) {
            spec.dAngle = std::clamp(number(), -180.0, 180.0);
        } else if (std::strcmp(szArg, "--distortion") == 0 && bValue) {
            spec.dCornerDistortion = std::clamp(number(), -100.0, 100.0);
        } else if (std::strcmp(szArg, "--colour") == 0 && bValue) {
            const std::string strColour = argv[++i];
            if (strColour == "mono")
                field.colour = tFieldColour::Mono;
            else if (strColour == "rgb")
                field.colour = tFieldColour::Rgb;
            else if (strColour == "bayer")
                field.colour = tFieldColour::Bayer;
            else
                return Usage();
        } else if (szArg[0] == '-' || !strDir.empty()) {
            return Usage();
        } else {
            strDir = szArg;
        }
    }
    if (strDir.empty())
        return Usage();
    if (spec.nStars >= 0)
        field.dStarDensity = spec.nStars / (static_cast<double>(field.nRows) * field.nCols / 1e6);
    const std::filesystem::path dir = PathFromUtf8(strDir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    const tMapping mapping(spec);
    const std::vector<tFieldStar> refStars = DrawFieldStars(field);
    std::vector<tFieldStar> frameStars;
    std::vector<int> inFrame;
    // Stars just outside the reference may move into the frame: the sky
    // reaches a margin beyond it.
    field.nMargin = 64;
    for (const tFieldStar& s : refStars) {
        tFieldStar t = s;
        mapping.Apply(s.dRow, s.dCol, t.dRow, t.dCol);
        inFrame.push_back(t.dRow >= 0 && t.dRow < field.nRows && t.dCol >= 0 && t.dCol < field.nCols ? 1 : 0);
        frameStars.push_back(t);
    }

    CConsoleAppServices app;
    const tCoreSettings settings;
    {
        CPlainImageStore image(settings);
        Render(field, refStars, field.nSeed + 1, image);
        if (!WriteFits(dir / "reference.fit", image, app))
            return 1;
    }
    {
        CPlainImageStore image(settings);
        Render(field, frameStars, field.nSeed + 2, image);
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
    int nListed = 0;
    for (std::size_t k = 0; k < refStars.size(); ++k) {
        if (refStars[k].dPeak < 2 * field.dNoise || refStars[k].dRow < 0 || refStars[k].dRow >= field.nRows ||
            refStars[k].dCol < 0 || refStars[k].dCol >= field.nCols)
            continue;
        ++nListed;
        if (inFrame[k])
            std::fprintf(f, "%.4f,%.4f,%.4f,%.4f,%.1f\n", refStars[k].dRow, refStars[k].dCol, frameStars[k].dRow,
                         frameStars[k].dCol, refStars[k].dPeak);
        else
            std::fprintf(f, "%.4f,%.4f,,,%.1f\n", refStars[k].dRow, refStars[k].dCol, refStars[k].dPeak);
    }
    const bool bOk = std::fclose(f) == 0;
    const char* szColour = field.colour == tFieldColour::Rgb     ? "RGB"
                           : field.colour == tFieldColour::Bayer ? "Bayer"
                                                                 : "mono";
    std::printf("rendered %d x %d %s frames with %zu stars (%d of peak %.0f or more): rotation %.2f deg, shift "
                "(%.1f, %.1f) px, radial distortion %.1f px at the corners, noise %.0f on %.0f\n",
                field.nCols, field.nRows, szColour, refStars.size(), nListed, 2 * field.dNoise, spec.dAngle,
                spec.dShiftRow, spec.dShiftCol, spec.dCornerDistortion, field.dNoise, field.dBackground);
    std::printf("wrote %s, %s and %s\n", PathToUtf8(dir / "reference.fit").c_str(),
                PathToUtf8(dir / "frame.fit").c_str(), PathToUtf8(catalogue).c_str());
    return bOk ? 0 : 1;
}
