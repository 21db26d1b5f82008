// Display Details and Image Properties texts, and the operation parameter texts.

#include "view/Details.h"

#include "documents/DerivedFITSHeader.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/ImageData.h"
#include "platform/OpnTypes.h"
#include "view/Texts.h"

#include <cmath>
#include <cstdlib>

namespace {

// Every value other than 1 reads as Bilinear, so callers whose setting has a further value, as the
// capture and merge texts do, must deal with that value themselves.
const char* InterpName(int n)
{
    return n == 1 ? "Bicubic" : "Bilinear";
}

// Rounds halves upward, also below zero: 2.5 gives 3 and -2.5 gives -2, where std::round would
// give -3. The result is still a double, so callers cast it before printing with %d.
double Round(double d)
{
    return std::floor(d + 0.5);
}

}  // namespace

// bText picks the form, here and in the functions that follow: words for a reader, or the bare
// setting numbers. Bicubic with the full map gives "1/0" as numbers.
std::string FormatCalibrateParms(const COpnParms& p, bool bText)
{
    if (!bText)
        return FormatText("%d/%d", p.m_nCalInterpolation, p.m_bCalLinearOnly ? 1 : 0);
    const char* pMap = p.m_bCalLinearOnly ? "Linear Stretch" : "Full Map";
    // Interpolation is named only for a raw source; otherwise the words give the map alone. The
    // number form writes both settings in either case.
    if (p.m_bCalRawSource)
        return FormatText("%s/%s", InterpName(p.m_nCalInterpolation), pMap);
    return pMap;
}

// Builds the text by appending parts in a fixed order and leaving out those switched off, so the
// number of slashes varies. Bicubic with auto scale at 99.5 and 10, no gamma, no Bayer pattern and
// reverse on gives "Bicubic/(99.5,10)/Reverse", or "1/(99.5,10)/1" as numbers.
std::string FormatCaptureParms(const COpnParms& p, bool bText)
{
    std::string s;
    if (bText)
        s = p.m_nCapInterpolation == 1 ? "Bicubic" : p.m_nCapInterpolation == 2 ? "Bilinear" : "No interpolation";
    else
        s = FormatText("%d", p.m_nCapInterpolation);
    if (p.m_bCapAutoScale)
        s += FormatText("/(%g,%g)", p.m_dCapSatPercent, p.m_dCapBgPercent);
    if (p.m_bCapGamma)
        s += FormatText("/%g", p.m_dCapGamma);
    // Pattern 0 is a real pattern; only a negative number means there is no Bayer part.
    if (p.m_nCapBayer >= 0)
        s += FormatText("/(%s) [%g,%g,%g]", GetBayerName(p.m_nCapBayer).c_str(), p.m_dCapMult[0], p.m_dCapMult[1],
                        p.m_dCapMult[2]);
    // The words mention reverse only when it is on, while the number form always ends in 0 or 1.
    if (bText)
        s += p.m_bCapReverse ? "/Reverse" : "";
    else
        s += p.m_bCapReverse ? "/1" : "/0";
    return s;
}

// Modes 0 and 6 are the same to the reader: both print as 0 in the number form and as "Trim" in
// words.
std::string FormatCropPadParms(const COpnParms& p, bool bText)
{
    const int n = p.m_nCropPadMode;
    if (!bText)
        return FormatText("%d", n == 6 ? 0 : n);
    static constexpr const char* kNames[6] = {"Trim", "Match", "Union", "Intersect", "Group Union", "Group Intersect"};
    // The bounds test keeps the index inside kNames; mode 6 and any unknown mode fall back to
    // entry 0.
    return n >= 1 && n <= 5 ? kNames[n] : kNames[0];
}

// Displacement 0, interpolation 1 and rectangle mode 6 give "0/1/6" as numbers and
// "Best/Bicubic/Trim" in words.
std::string FormatRegisterParms(const COpnParms& p, bool bText)
{
    if (!bText)
        return FormatText("%d/%d/%d", p.m_nDisplaceFn, p.m_nRegInterpolation, p.m_nRegRectMode);
    const int m = p.m_nRegRectMode;
    // Mode 0 is "Natural" here, apart from 6 for "Trim", so the name table of FormatCropPadParms
    // cannot be shared. Any mode not listed reads as "Intersect".
    const char* pMode = m == 0 ? "Natural" : m == 6 ? "Trim" : m == 1 ? "Match" : m == 2 ? "Union" : "Intersect";
    return FormatText("%s/%s/%s", p.m_nDisplaceFn == 0 ? "Best" : "Polynomial", InterpName(p.m_nRegInterpolation),
                      pMode);
}

// The rotation is stored in quarter turns. The number form prints that count and the words print
// degrees: 3 with a flip gives "3/1" or "270/Flipped".
std::string FormatRotateFlipParms(const COpnParms& p, bool bText)
{
    if (!bText)
        return FormatText("%d/%d", p.m_nRotation, p.m_bFlip ? 1 : 0);
    return FormatText("%d/%s", p.m_nRotation * 90, p.m_bFlip ? "Flipped" : "");
}

// ---- Display Details --------------------------------------------------------

tDisplayDetails MakeDisplayDetails(const tDetailsView& v, CImageData& image)
{
    // Only the fields that apply to this view are filled in below; the others keep the defaults of
    // tDisplayDetails.
    tDisplayDetails d;
    d.strImage = v.strPathName.empty() ? v.strImageName : v.strPathName;
    d.strMode = ViewModeName(v.mode);
    // Channels can be chosen for a loaded three-channel image, and in Multiple mode whatever the
    // image itself holds, since there the green and blue channels come from partner images.
    if ((image.m_bDataPresent && image.m_Desc.m_nChannels == 3) || v.mode == ViewMultiple) {
        d.bChannelsEnabled = true;
        d.strChannels = FormatText("%d: %s", ChannelSelection(v.bRed, v.bGreen, v.bBlue, true),
                                   ChannelLetters(v.bRed, v.bGreen, v.bBlue));
    }
    if (v.mode == ViewMultiple) {
        d.strFirstLabel = "Image in green channel:";
        d.strSecondLabel = "Image in blue channel:";
        d.strFirstPartner = v.strGreenName;
        d.strSecondPartner = v.strBlueName;
        d.bFirstEnabled = d.bSecondEnabled = true;
    } else if (v.mode == ViewDifference) {
        // Difference mode replaces any channel text set above, and enables the channels even for a
        // single-channel image. The number adds 1 when green is off and 2 when red is off: both on
        // gives 0, red alone 1, green alone 2, neither 3.
        d.bChannelsEnabled = true;
        d.strChannels = FormatText("%d", (v.bGreen ? 0 : 1) + (v.bRed ? 0 : 2));
        d.strFirstLabel = "Reference image:";
        d.strFirstPartner = v.strRefName;
        d.bFirstEnabled = true;
    }

    // The rendering: each further piece on a line of its own.
    std::string& s = d.strRendering;
    // Gives a line break only once s holds something, so whichever piece comes first starts
    // without a blank line. It looks at s at the moment of the call, before the new piece is
    // appended.
    auto sep = [&s] { return s.empty() ? "" : "\n"; };
    const bool bRawHist = !v.bRawAsRGB;
    // Read once, so that all the pieces below agree on whether levels can be shown, even if the
    // statistics finish while this text is being built.
    const bool bReady = image.m_bStatsDone.load() && image.m_bDataPresent;
    if (!image.m_bAutoScale) {
        if (image.m_bReverse)
            s = "Reverse video";
    } else if (bReady) {
        s = FormatText("%sScaled percentile range: %.4f (%d) to %.4f (%d)", image.m_bReverse ? "Reverse video\n" : "",
                       image.m_dBgPercent, image.GetPercentileLevel(image.m_dBgPercent, bRawHist), image.m_dSatPercent,
                       image.GetPercentileLevel(image.m_dSatPercent, bRawHist));
    }
    // Percentiles 0 and 100 are the lowest and highest levels, whatever scaling is in use.
    if (bReady)
        s += FormatText("%sPixel range: %d -> %d", sep(), image.GetPercentileLevel(0, bRawHist),
                        image.GetPercentileLevel(100, bRawHist));
    if (image.m_pMx && image.m_pMx->m_bGamma)
        s += FormatText("%sGamma: %.4f", sep(), image.m_pMx->m_dGamma);
    // The pattern and multipliers come from the image description and can be shown at once; the
    // minima also need the statistics and the pixel matrix.
    if (IsBayerImage(image)) {
        const CImageDesc& desc = image.m_Desc;
        s += FormatText("%sBayer array: %s\nColor multipliers: %.4f, %.4f, %.4f", sep(),
                        GetBayerName(desc.m_nBayerPattern).c_str(), desc.m_dMult[0], desc.m_dMult[1], desc.m_dMult[2]);
        if (bReady && image.m_pMx) {
            const unsigned* o = image.m_pMx->m_nChanOffset;
            s += FormatText("\nEffective color minima : %u, %u, %u", o[0], o[1], o[2]);
        }
    }

    // The sign of the zoom holds the direction and its size the factor: 4 shows as 4 "Out", -2 as
    // 2 "In". At a factor of 0 or 1 the direction stays unset.
    d.nZoomFactor = std::abs(v.nZoom);
    if (d.nZoomFactor > 1)
        d.strDirection = v.nZoom > 0 ? "Out" : "In";
    if (image.m_pMx) {
        // The corners are filled in only when the mask differs from the whole image. The end row
        // and column lie one past the last pixel: in an image of 3000 rows and 4000 columns, a
        // mask over the first 100 rows shows (0, 0) and (100, 4000).
        const tImageRect& rc = image.m_pMx->m_CropMask.m_rcBounds;
        if (rc.nFirstRow != 0 || rc.nFirstCol != 0 || rc.nEndRow != image.m_Desc.m_nHeight ||
            rc.nEndCol != image.m_Desc.m_nWidth) {
            d.strMaskTopLeft = FormatText("(%d, %d)", rc.nFirstRow, rc.nFirstCol);
            d.strMaskBottomRight = FormatText("(%d, %d)", rc.nEndRow, rc.nEndCol);
        }
    }
    return d;
}

// ---- Image Properties -------------------------------------------------------

double ImageMemoryMiB(int nBits, int nChannels, int nWidth, int nHeight)
{
    // Dividing width and height by 1024 separately gives MiB and keeps the product out of integer
    // arithmetic, where a large image could overflow. A 16-bit mono image of 4000 x 3000 gives 2 *
    // 1 * 3.906 * 2.930, about 22.9. nBits / 8 is an integer division, so depths should be
    // multiples of 8.
    return (nBits / 8) * static_cast<double>(nChannels) * (nWidth / 1024.0) * (nHeight / 1024.0);
}

// Takes MiB and picks unit and precision by size: 0.5 gives "512K", 2.34 "2.3M", 22.9 "23M" and
// 1500 "1.5G". The test for more than 1000 has to come before the one for more than 10, which
// would otherwise catch it.
std::string ImageMemoryText(double m)
{
    if (m <= 1)
        return FormatText("%dK", static_cast<int>(Round(m * 1024)));
    // Dividing by 102.4 turns MiB into tenths of a GiB, which are rounded and scaled back: 1500
    // gives 14.65, then 15, then 1.5.
    if (m > 1000)
        return FormatText("%gG", Round(m / 102.4) * 0.1);
    if (m > 10)
        return FormatText("%dM", static_cast<int>(Round(m)));
    return FormatText("%gM", Round(m * 10) * 0.1);
}

// Both amounts are in MiB. The second goes in brackets with its own simpler rule, one decimal
// above 1 and K otherwise: 22.9 and 0.5 give "23M (512K)".
std::string ReleasedMemoryText(double dMiB, double c)
{
    const std::string str = ImageMemoryText(dMiB);
    if (c > 1)
        return FormatText("%s (%gM)", str.c_str(), Round(c * 10) * 0.1);
    return FormatText("%s (%dK)", str.c_str(), static_cast<int>(Round(c * 1024)));
}

// Takes bytes, unlike ImageMemoryText, and has no step for G. The smallest text is "1K", so even 0
// bytes never reads as nothing.
std::string MetricsMemoryText(std::int64_t nBytes)
{
    const double f = static_cast<double>(nBytes) / 1048576.0;
    if (f <= 1)
        return FormatText("%dK", std::max(1, static_cast<int>(Round(f * 1024))));
    if (f > 10)
        return FormatText("%dM", static_cast<int>(Round(f)));
    return FormatText("%gM", Round(f * 10) * 0.1);
}

// Always whole MiB, so anything under half a MiB reads "0M".
std::string CacheMemoryText(std::int64_t nBytes)
{
    return FormatText("%dM", static_cast<int>(Round(static_cast<double>(nBytes) / 1048576.0)));
}

namespace {

// Returns the first document in the role, or null if the record has none. The pointer leads into
// rec.docs and lasts only as long as that list is left unchanged.
const tLineageDoc* Find(const tLineageRec& rec, int nRole)
{
    for (const tLineageDoc& d : rec.docs)
        if (d.nRole == nRole)
            return &d;
    return nullptr;
}

const char* ChannelWord(int n)
{
    return n == 1 ? "red" : n == 2 ? "green" : "blue";
}
const char* ChannelWordCap(int n)
{
    return n == 1 ? "Red" : n == 2 ? "Green" : "Blue";
}

// The noise settings are read from the source document of a registration, not from its result.
// Level 1 with m_bIgnorePrevious at 0 gives "Level 1/Include previous"; without a source the text
// is "Standard".
std::string NoiseText(const tLineageDoc* pSource)
{
    if (!pSource)
        return "Standard";
    const int n = pSource->parms.m_MatchParms.m_nNoiseCompensation;
    std::string s = n == 0 ? "Standard" : n == 1 ? "Level 1" : "Level 2";
    if (pSource->parms.m_MatchParms.m_bIgnorePrevious == 0)
        s += "/Include previous";
    return s;
}

// The line of one history record for the document in role nRole.
// What the line of one history record is made from.
struct tLineFacts {
    // The references and pointers here borrow from LineageLine and its caller, so a tLineFacts
    // must not outlive the call it was made for.
    const tLineageRec& rec;
    const tLineageDoc& self;
    const tPropertiesDoc& doc;
    // A reference, so a line function can set the caller's flag even though it gets the facts as
    // const.
    bool& bPreprocessed;
    // This and the next two are null when the record has no document in that role; test them
    // before use.
    const tLineageDoc* pResult;
    const tLineageDoc* pSource;
    const tLineageDoc* pSecond;
    // A copy, default-made when the record has no result, so it can be formatted without a test.
    COpnParms resultParms;
    // The three names are never null: a missing document gives an empty string.
    const char* r;  // the result's name
    const char* s;  // the source's
    const char* t;  // the second source's
};

// Each operation's line for the document in its role.
std::string OpenLine(const tLineFacts& f)
{
    return f.doc.bProducedByProgram ? "Image produced by QuenMark\n" : "";
}

// The registration parameters come from the result and the noise text from the source, so each
// branch takes one from its own document and the other from its partner. Other roles get no line.
std::string RegisterLine(const tLineFacts& f)
{
    if (f.self.nRole == 1)
        return FormatText("Registered from %s using image group %s (parameters: %s/%s)\n", f.s,
                          f.rec.strGroupName.c_str(), FormatRegisterParms(f.self.parms, true).c_str(),
                          NoiseText(f.pSource).c_str());
    if (f.self.nRole == 2)
        return FormatText("Source for %s, registered using image group %s (parameters: %s/%s)\n", f.r,
                          f.rec.strGroupName.c_str(), FormatRegisterParms(f.resultParms, true).c_str(),
                          NoiseText(&f.self).c_str());
    return "";
}

std::string CalibrateLine(const tLineFacts& f)
{
    if (f.self.nRole == 1)
        return FormatText("Calibrated from %s using %s (parameters: %s)\n", f.s, f.t,
                          FormatCalibrateParms(f.self.parms, true).c_str());
    if (f.self.nRole == 2)
        return FormatText("Source for %s, calibrated to %s (parameters: %s)\n", f.r, f.t,
                          FormatCalibrateParms(f.self.parms, true).c_str());
    // Any role other than result or source is taken to be the reference.
    return FormatText("Reference for %s, calibrated from %s (parameters: %s)\n", f.r, f.s,
                      FormatCalibrateParms(f.self.parms, true).c_str());
}

std::string CombineLine(const tLineFacts& f)
{
    if (f.self.nRole == 1) {
        std::string line =
            FormatText("Combined image created (parameters: %s) from ", FormatCombineParms(f.self.parms, true).c_str());
        bool bFirst = true;
        // f.s names only the first source, so the record is walked again to list every document in
        // role 2.
        for (const tLineageDoc& d : f.rec.docs)
            if (d.nRole == 2) {
                line += (bFirst ? "" : ", ") + d.strName;
                bFirst = false;
            }
        return line + "\n";
    }
    if (f.self.nRole == 2)
        return FormatText("Used in combined image %s (parameters: %s)\n", f.r,
                          FormatCombineParms(f.resultParms, true).c_str());
    return "";
}

std::string MergeLine(const tLineFacts& f)
{
    if (f.self.nRole == 1) {
        // Interpolation 3 is left unmentioned, which is why InterpName is not used here.
        const int n = f.self.parms.m_nMergeInterpolation;
        std::string line = FormatText("Merge image created%s from ", n == 3   ? ""
                                                                     : n == 1 ? " (Bicubic)"
                                                                              : " (Bilinear)");
        // Collected first so that the loop knows which source is last and leaves out the comma
        // after it.
        std::vector<const tLineageDoc*> sources;
        for (const tLineageDoc& d : f.rec.docs)
            if (d.nRole != 1)
                sources.push_back(&d);
        for (std::size_t i = 0; i < sources.size(); ++i)
            line += FormatText("%s (%s)%s", sources[i]->strName.c_str(), ChannelWord(sources[i]->nChannel),
                               i + 1 < sources.size() ? ", " : "");
        return line + "\n";
    }
    if (f.self.nRole == 2)
        return FormatText("Used as %s channel in merged image %s\n", ChannelWord(f.self.nChannel), f.r);
    return "";
}

// Serves both OpnSplit and OpnSplitRaw; only the line of the result tells them apart.
std::string SplitLine(const tLineFacts& f)
{
    if (f.self.nRole == 1)
        return f.rec.nOpnType == OpnSplit
                   ? FormatText("Split (%s channel) from %s\n", ChannelWord(f.self.nChannel), f.s)
                   : FormatText("%s channel of raw image %s\n", ChannelWord(f.self.nChannel), f.s);
    if (f.self.nRole == 2)
        return FormatText("%s channel split to %s\n", ChannelWordCap(f.pResult ? f.pResult->nChannel : 0), f.r);
    return "";
}

// The reference is optional, and pSecond decides between the two wordings. The source and
// reference lines show the parameters of the result.
std::string CropPadLine(const tLineFacts& f)
{
    if (f.self.nRole == 1)
        return f.pSecond ? FormatText("Cropped/Padded from %s using reference %s (parameter: %s)\n", f.s, f.t,
                                      FormatCropPadParms(f.self.parms, true).c_str())
                         : FormatText("Cropped/Padded from %s (parameter: %s)\n", f.s,
                                      FormatCropPadParms(f.self.parms, true).c_str());
    if (f.self.nRole == 2)
        return f.pSecond ? FormatText("Cropped/Padded to %s using reference %s (parameter: %s)\n", f.r, f.t,
                                      FormatCropPadParms(f.resultParms, true).c_str())
                         : FormatText("Cropped/Padded to %s (parameter: %s)\n", f.r,
                                      FormatCropPadParms(f.resultParms, true).c_str());
    return FormatText("Reference for %s, cropped/padded from %s (parameter: %s)\n", f.r, f.s,
                      FormatCropPadParms(f.resultParms, true).c_str());
}

std::string PreprocessLine(const tLineFacts& f)
{
    if (f.self.nRole == 1) {
        // Tells PropertiesDetails that the history covers the preprocessing, so that it leaves out
        // its general dark and flat sentences.
        f.bPreprocessed = true;
        std::string line;
        if (f.doc.bDarkSubtracted)
            line += FormatText("Dark-frame subtracted from %s using %s\n", f.s, f.t);
        if (f.doc.bFlatCorrected)
            line += FormatText("Flat-field corrected from %s using %s\n", f.s, f.t);
        return line;
    }
    if (f.self.nRole == 2 && f.pSecond) {
        // What was done to the source is judged from the type of the second document: a dark frame
        // means subtraction, a flat field means correction, and any other type gives no line.
        if (f.pSecond->nImageType == ImgDarkFrame)
            return FormatText("Source for %s, dark-frame subtracted using %s\n", f.r, f.t);
        if (f.pSecond->nImageType == ImgFlatField)
            return FormatText("Source for %s, flat-field corrected using %s\n", f.r, f.t);
    }
    return "";
}

std::string CaptureDisplayLine(const tLineFacts& f)
{
    if (f.self.nRole == 1)
        return FormatText("Display-captured image from %s (parameters: %s)\n", f.s,
                          FormatCaptureParms(f.self.parms, true).c_str());
    if (f.self.nRole == 2)
        return FormatText("Source for display-captured image %s (parameters: %s)\n", f.r,
                          FormatCaptureParms(f.self.parms, true).c_str());
    return "";
}

std::string RotateFlipLine(const tLineFacts& f)
{
    if (f.self.nRole == 1)
        return FormatText("Rotated/flipped image from %s (parameters: %s)\n", f.s,
                          FormatRotateFlipParms(f.self.parms, true).c_str());
    if (f.self.nRole == 2)
        return FormatText("Source for rotated/flipped image %s (parameters: %s)\n", f.r,
                          FormatRotateFlipParms(f.self.parms, true).c_str());
    return "";
}

struct tLineEntry {
    tOpnType type;
    // Returns either an empty string or complete lines with their own line breaks, since the
    // caller joins the results without adding any.
    std::string (*line)(const tLineFacts& f);
};
// The operations a document's history names.
constexpr tLineEntry kLines[] = {
    {OpnOpen, OpenLine},
    {OpnRegister, RegisterLine},
    {OpnCalibrate, CalibrateLine},
    {OpnCombine, CombineLine},
    {OpnMerge, MergeLine},
    {OpnSplit, SplitLine},
    {OpnSplitRaw, SplitLine},
    {OpnCropPad, CropPadLine},
    {OpnPreprocess, PreprocessLine},
    {OpnCaptureDisplay, CaptureDisplayLine},
    {OpnRotateFlip, RotateFlipLine},
};

// Looks up the documents in roles 1, 2 and 3, packs them into the facts and lets kLines choose the
// function. A new operation needs an entry there, or its records give no text.
std::string LineageLine(const tLineageRec& rec, const tLineageDoc& self, const tPropertiesDoc& doc, bool& bPreprocessed)
{
    const tLineageDoc* pResult = Find(rec, 1);
    const tLineageDoc* pSource = Find(rec, 2);
    const tLineageDoc* pSecond = Find(rec, 3);
    // These named strings must live until the line function returns, because the facts hold only
    // pointers to their characters.
    const std::string result = pResult ? pResult->strName : "";
    const std::string source = pSource ? pSource->strName : "";
    const std::string second = pSecond ? pSecond->strName : "";
    // Filled by position, so the order must follow the members of tLineFacts.
    const tLineFacts facts{rec,
                           self,
                           doc,
                           bPreprocessed,
                           pResult,
                           pSource,
                           pSecond,
                           pResult ? pResult->parms : COpnParms(),
                           result.c_str(),
                           source.c_str(),
                           second.c_str()};
    for (const tLineEntry& entry : kLines)
        if (entry.type == rec.nOpnType)
            return entry.line(facts);
    return "";
}

}  // namespace

std::string PropertiesDetails(const tPropertiesDoc& doc, const std::vector<tLineageRec>& history)
{
    std::string s;
    if (!doc.bDataPresent)
        s += "Image data is not loaded\n";
    if (doc.nImageType != ImgNormal)
        s += FormatText("Image type: %s\n", doc.nImageType == ImgDarkFrame ? "dark frame" : "flat field");
    if (doc.bStarsLocated)
        s += FormatText("# of stars identified = %d\n", doc.nStars);
    if (doc.bBayer) {
        s += FormatText("Bayer array: %s\nColor multipliers: %.4f, %.4f, %.4f\n",
                        GetBayerName(doc.nBayerPattern).c_str(), doc.dMult[0], doc.dMult[1], doc.dMult[2]);
        if (doc.bLevelsReady)
            s += FormatText("Effective color minima : %d, %d, %d\n", doc.nMinima[0], doc.nMinima[1], doc.nMinima[2]);
    }
    // Stays false unless a preprocessing record with this document as its result turns up in the
    // history.
    bool bPreprocessed = false;
    for (const tLineageRec& rec : history)
        for (const tLineageDoc& d : rec.docs)
            if (d.bThis) {
                s += LineageLine(rec, d, doc, bPreprocessed);
                // Stops at the first entry marked as this document, so a record adds its text at
                // most once.
                break;
            }
    // Without such a record the flags are the only trace of the preprocessing, so it is stated
    // without naming the frames used.
    if (!bPreprocessed) {
        if (doc.bDarkSubtracted)
            s += "Image has been dark-frame subtracted\n";
        if (doc.bFlatCorrected)
            s += "Image has been flat-field corrected\n";
    }
    // Skips empty values, so no label appears without its text. The format must hold exactly one
    // %s.
    auto add = [&s](const char* pFormat, const std::string& str) {
        if (!str.empty())
            s += FormatText(pFormat, str.c_str());
    };
    add("Image name (from file): %s\n", doc.strDocName);
    add("Date/Time: %s\n", doc.strDateTime);
    add("Description: %s\n", doc.strDescription);
    if (!doc.strMake.empty())
        s += FormatText("Camera: %s %s\n", doc.strMake.c_str(), doc.strModel.c_str());
    add("Software: %s\n", doc.strSoftware);
    add("Artist: %s\n", doc.strArtist);
    return s;
}
