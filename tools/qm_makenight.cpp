// Renders a night of calibrated Bayer frames with known truth, for
// measuring how well the whole chain (master dark and flat, preprocessing,
// star location, registration onto the first light, stacking) keeps the
// stars where they are:
//
//   qm_makenight OUTDIR [--rows N] [--cols N] [--lights N] [--darks N] [--flats N]
//                [--seed N] [--fwhm PX] [--distortion PX] [--drift ROWS COLS] [--rotation DEG]
//                [--dither PX] [--vignette F] [--noise SIGMA] [--gain E_PER_LEVEL] [--stars PER_MPX]
//                [--power A]
//
// The lights (light_00.fit ...) are 16-bit RGGB mosaics of one sky: the
// mount drifts by --drift pixels per frame (2.7, -3.9) plus a random dither
// of up to --dither pixels (6), the field turns by --rotation degrees per
// frame (0.08) about the frame centre, and the optics add a radial
// distortion fixed to the sensor (--distortion pixels at the corners, 5).
// The light falls off towards the corners (--vignette 0.3), every frame
// carries a dark signal of 300 with hot pixels fixed on the sensor, and each
// light has its own read and photon noise (--noise 20 levels, --gain 1
// electron per level) and cosmic-ray hits. The darks
// (dark_00.fit ...) hold the dark signal, the hot pixels and read noise; the
// flats (flat_00.fit ...) an even light of 20,000 through the same optics
// with its photon noise. truth.csv lists the stars of peak 30 or more: their
// peak above the sky and their true row and column in every light (empty
// when outside), continuous coordinates (pixel (r, c) covers
// [r, r + 1) x [c, c + 1)); sky0.csv every star of light 0 (peak, row,
// column). Light 0 is the reference: a stack registered
// onto it should have every star at its light-0 position.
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
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct tNightSpec {
    tFieldSpec field;
    int nLights = 8, nDarks = 8, nFlats = 8;
    double dDistortion = 5.0;
    double dDriftRow = 2.7, dDriftCol = -3.9;
    double dRotation = 0.08;
    double dDither = 6.0;
};

// Sky position to the position in light k: the field turned about the
// frame centre and shifted, then the optics' radial distortion.
struct tLightMapping {
    double cr = 0, cc = 0, ca = 1, sa = 0, dr = 0, dc = 0, k = 0;
    void Apply(double r, double c, double& outR, double& outC) const
    {
        const double y = r - cr, x = c - cc;
        const double yy = ca * y - sa * x + dr, xx = sa * y + ca * x + dc;
        const double f = 1.0 + k * (yy * yy + xx * xx);
        outR = cr + f * yy;
        outC = cc + f * xx;
    }
};

std::vector<tLightMapping> Mappings(const tNightSpec& s)
{
    std::mt19937 rng(s.field.nSeed * 31u + 5u);
    std::uniform_real_distribution<double> dither(-s.dDither, s.dDither);
    std::vector<tLightMapping> out;
    const double cr = s.field.nRows / 2.0, cc = s.field.nCols / 2.0;
    for (int i = 0; i < s.nLights; ++i) {
        tLightMapping m;
        m.cr = cr;
        m.cc = cc;
        const double a = i * s.dRotation * kPi / 180.0;
        m.ca = std::cos(a);
        m.sa = std::sin(a);
        const double jr = dither(rng), jc = dither(rng);
        m.dr = i == 0 ? 0.0 : i * s.dDriftRow + jr;
        m.dc = i == 0 ? 0.0 : i * s.dDriftCol + jc;
        m.k = s.dDistortion / std::pow(std::hypot(cr, cc), 3);
        out.push_back(m);
    }
    return out;
}

bool WriteFrame(const std::filesystem::path& path, const tFieldSpec& spec, const std::vector<tFieldStar>& stars,
                unsigned nSeed, IAppServices& app)
{
    const int nThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    const std::vector<std::uint16_t> samples = RenderField(spec, stars, nSeed, nThreads);
    const tCoreSettings settings;
    CPlainImageStore image(settings);
    image.m_Desc.m_nChannels = 1;
    image.m_Desc.m_nBits = 16;
    image.m_Desc.m_nMaxValue = 65535;
    image.m_Desc.m_nWidth = spec.nCols;
    image.m_Desc.m_nHeight = spec.nRows;
    image.m_Desc.m_nBayerPattern = 0;
    image.CreateMx();
    const std::size_t nRow = static_cast<std::size_t>(spec.nCols);
    for (int r = 0; r < spec.nRows; ++r)
        std::copy_n(samples.data() + static_cast<std::size_t>(r) * nRow, nRow, image.m_Mx.RowWords(r));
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

std::string Numbered(const char* szStem, int i)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "%s_%02d.fit", szStem, i);
    return sz;
}

int Usage()
{
    std::fprintf(
        stderr,
        "usage: qm_makenight OUTDIR [--rows N] [--cols N] [--lights N] [--darks N] [--flats N] [--seed N]\n"
        "                    [--fwhm PX] [--distortion PX] [--drift ROWS COLS] [--rotation DEG] [--dither PX]\n"
        "                    [--vignette F] [--noise SIGMA] [--gain E_PER_LEVEL] [--stars PER_MPX] [--power A]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    tNightSpec spec;
    tFieldSpec& field = spec.field;
    field.colour = tFieldColour::Bayer;
    field.dFwhm = 3.2;
    field.dStarDensity = 20000.0;
    field.dPowerLaw = 1.2;
    field.dVignette = 0.3;
    field.dPedestal = 300.0;
    field.bHotAdds = true;
    std::string strDir;
    for (int i = 1; i < argc; ++i) {
        const bool bValue = i + 1 < argc;
        const char* szArg = argv[i];
        auto number = [&] { return std::atof(argv[++i]); };
        if (std::strcmp(szArg, "--rows") == 0 && bValue)
            field.nRows = std::clamp(static_cast<int>(number()), 256, 30000) / 2 * 2;
        else if (std::strcmp(szArg, "--cols") == 0 && bValue)
            field.nCols = std::clamp(static_cast<int>(number()), 256, 30000) / 2 * 2;
        else if (std::strcmp(szArg, "--lights") == 0 && bValue)
            spec.nLights = std::clamp(static_cast<int>(number()), 2, 200);
        else if (std::strcmp(szArg, "--darks") == 0 && bValue)
            spec.nDarks = std::clamp(static_cast<int>(number()), 1, 200);
        else if (std::strcmp(szArg, "--flats") == 0 && bValue)
            spec.nFlats = std::clamp(static_cast<int>(number()), 1, 200);
        else if (std::strcmp(szArg, "--seed") == 0 && bValue)
            field.nSeed = static_cast<unsigned>(number());
        else if (std::strcmp(szArg, "--fwhm") == 0 && bValue)
            field.dFwhm = std::clamp(number(), 0.8, 20.0);
        else if (std::strcmp(szArg, "--distortion") == 0 && bValue)
            spec.dDistortion = std::clamp(number(), -100.0, 100.0);
        else if (std::strcmp(szArg, "--drift") == 0 && i + 2 < argc) {
            spec.dDriftRow = std::clamp(number(), -200.0, 200.0);
            spec.dDriftCol = std::clamp(number(), -200.0, 200.0);
        } else if (std::strcmp(szArg, "--rotation") == 0 && bValue)
            spec.dRotation = std::clamp(number(), -10.0, 10.0);
        else if (std::strcmp(szArg, "--dither") == 0 && bValue)
            spec.dDither = std::clamp(number(), 0.0, 200.0);
        else if (std::strcmp(szArg, "--vignette") == 0 && bValue)
            field.dVignette = std::clamp(number(), 0.0, 0.9);
        else if (std::strcmp(szArg, "--noise") == 0 && bValue)
            field.dNoise = std::clamp(number(), 0.0, 5000.0);
        else if (std::strcmp(szArg, "--gain") == 0 && bValue)
            field.dGain = std::clamp(number(), 0.01, 1e9);
        else if (std::strcmp(szArg, "--stars") == 0 && bValue)
            field.dStarDensity = std::clamp(number(), 10.0, 1e6);
        else if (std::strcmp(szArg, "--power") == 0 && bValue)
            field.dPowerLaw = std::clamp(number(), 0.2, 5.0);
        else if (szArg[0] == '-' || !strDir.empty())
            return Usage();
        else
            strDir = szArg;
    }
    if (strDir.empty())
        return Usage();
    const std::filesystem::path dir = PathFromUtf8(strDir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    CConsoleAppServices app;

    // The sky reaches far enough around the first light for every light
    // to be full of stars.
    const std::vector<tLightMapping> maps = Mappings(spec);
    const double dHalfDiagonal = std::hypot(field.nRows / 2.0, field.nCols / 2.0);
    double dReach = 0;
    for (const tLightMapping& m : maps)
        dReach = std::max(dReach, std::hypot(m.dr, m.dc) + dHalfDiagonal * std::abs(std::asin(m.sa)));
    field.nMargin = static_cast<int>(dReach + std::abs(spec.dDistortion)) + 32;
    const std::vector<tFieldStar> sky = DrawFieldStars(field);

    std::vector<std::vector<tFieldStar>> lights(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i) {
        lights[i].reserve(sky.size());
        for (const tFieldStar& s : sky) {
            tFieldStar t = s;
            maps[i].Apply(s.dRow, s.dCol, t.dRow, t.dCol);
            lights[i].push_back(t);
        }
        if (!WriteFrame(dir / Numbered("light", static_cast<int>(i)), field, lights[i],
                        field.nSeed * 97u + 1000u + static_cast<unsigned>(i), app))
            return 1;
    }
    {
        tFieldSpec dark = field;
        dark.dStarDensity = 0;
        dark.dSaturatedPerMpx = 0;
        dark.dBackground = 0;
        dark.dGradient = 0;
        dark.dCosmicsPerMpx = 1.0;
        for (int i = 0; i < spec.nDarks; ++i)
            if (!WriteFrame(dir / Numbered("dark", i), dark, {}, field.nSeed * 97u + 2000u + static_cast<unsigned>(i),
                            app))
                return 1;
    }
    {
        tFieldSpec flat = field;
        flat.dStarDensity = 0;
        flat.dSaturatedPerMpx = 0;
        flat.dBackground = 20000;
        flat.dGradient = 0;
        flat.dPedestal = 0;
        flat.dHotFraction = 0;
        flat.dCosmicsPerMpx = 0;
        flat.bSkyPhotonNoise = true;
        for (int i = 0; i < spec.nFlats; ++i)
            if (!WriteFrame(dir / Numbered("flat", i), flat, {}, field.nSeed * 97u + 3000u + static_cast<unsigned>(i),
                            app))
                return 1;
    }

    const std::filesystem::path truth = dir / "truth.csv";
    std::FILE* f = std::fopen(PathToUtf8(truth).c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write\n", PathToUtf8(truth).c_str());
        return 1;
    }
    std::fprintf(f, "peak");
    for (std::size_t i = 0; i < maps.size(); ++i)
        std::fprintf(f, ",row_%02zu,col_%02zu", i, i);
    std::fprintf(f, "\n");
    int nListed = 0;
    for (std::size_t k = 0; k < sky.size(); ++k) {
        if (sky[k].dPeak < 30.0)
            continue;
        bool bAny = false;
        for (const auto& l : lights)
            bAny = bAny || (l[k].dRow >= 0 && l[k].dRow < field.nRows && l[k].dCol >= 0 && l[k].dCol < field.nCols);
        if (!bAny)
            continue;
        ++nListed;
        std::fprintf(f, "%.1f", sky[k].dPeak);
        for (const auto& l : lights) {
            if (l[k].dRow >= 0 && l[k].dRow < field.nRows && l[k].dCol >= 0 && l[k].dCol < field.nCols)
                std::fprintf(f, ",%.5f,%.5f", l[k].dRow, l[k].dCol);
            else
                std::fprintf(f, ",,");
        }
        std::fprintf(f, "\n");
    }
    bool bOk = std::fclose(f) == 0;
    // Every star of the first light, down to the faintest, for judging
    // which stars stand alone.
    const std::filesystem::path all = dir / "sky0.csv";
    f = std::fopen(PathToUtf8(all).c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write\n", PathToUtf8(all).c_str());
        return 1;
    }
    std::fprintf(f, "peak,row,col\n");
    for (const tFieldStar& s : lights[0])
        if (s.dRow >= -16 && s.dRow < field.nRows + 16 && s.dCol >= -16 && s.dCol < field.nCols + 16)
            std::fprintf(f, "%.1f,%.3f,%.3f\n", s.dPeak, s.dRow, s.dCol);
    bOk = std::fclose(f) == 0 && bOk;
    std::printf("rendered a night of %d x %d RGGB frames: %d lights, %d darks, %d flats; %zu stars in the sky, %d of "
                "peak 30 or more listed; drift (%.1f, %.1f) px and %.2f deg per frame, distortion %.1f px at the "
                "corners, FWHM %.1f px\n",
                field.nCols, field.nRows, spec.nLights, spec.nDarks, spec.nFlats, sky.size(), nListed, spec.dDriftRow,
                spec.dDriftCol, spec.dRotation, spec.dDistortion, field.dFwhm);
    return bOk ? 0 : 1;
}
