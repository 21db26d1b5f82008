/*
 * Turns an operation's history record into text lines and inserts them into a result image's FITS
 * header ahead of END. AddHistoryCards collects the images and parameters into a tHistoryFacts,
 * finds the line builder for the operation type in kHistoryLines and lets it fill a list of
 * strings. The header is changed only after the builder has succeeded, so a failure leaves it as
 * it was. FormatCombineParms also serves callers outside this path, with a numeric form beside the
 * readable one.
 */
#include "documents/DerivedFITSHeader.h"

#include "platform/OpnTypes.h"
#include "imagedata/ImageData.h"

#include <algorithm>
#include <charconv>

namespace {

const std::string Separator = "--------------------";

// An image's name in the history: its path, or its title with " (not saved)".
std::string DocName(const tHistoryDocInfo& doc)
{
    return doc.strPath.empty() ? doc.strTitle + " (not saved)" : doc.strPath;
}

// Returns the first image with the role, or null. The pointer leads into docs, so the vector must
// outlive it and stay unchanged.
const tHistoryDocInfo* FindDoc(const std::vector<tHistoryDocInfo>& docs, int nRole)
{
    const auto it =
        std::find_if(docs.begin(), docs.end(), [nRole](const tHistoryDocInfo& d) { return d.nRole == nRole; });
    return it == docs.end() ? nullptr : &*it;
}

// "%.3g" in the C locale.
std::string FormatWeight(double d)
{
    char buf[64];
    // Three significant digits: 0.33333 gives "0.333", 1.0 gives "1" and 1234 gives "1.23e+03".
    // The decimal sign is a point in any locale, so it cannot be confused with the commas between
    // weights.
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 3);
    return std::string(buf, res.ptr);
}

const char* InterpolationName(int n)
{
    return n == 1 ? "Bicubic" : "Bilinear";
}

const char* OutputFrameName(int n)
{
    // These codes are not those of CropPadModeName: 0 is Natural here but Trim there, and 3
    // reaches Intersect only through the default.
    switch (n) {
    case 0:
        return "Natural";
    case 1:
        return "Match";
    case 2:
        return "Union";
    case 6:
        return "Trim";
    default:
        return "Intersect";
    }
}

const char* CropPadModeName(int n)
{
    switch (n) {
    case 1:
        return "Match";
    case 2:
        return "Union";
    case 3:
        return "Intersect";
    case 4:
        return "Group Union";
    case 5:
        return "Group Intersect";
    default:
        return "Trim";
    }
}

const char* ChannelName(int nChannel, bool bCapital)
{
    if (nChannel == 1)
        return bCapital ? "Red" : "red";
    if (nChannel == 2)
        return bCapital ? "Green" : "green";
    // Any number but 1 and 2 ends here, including the 0 that stands in when the record has no
    // result image.
    return bCapital ? "Blue" : "blue";
}

}  // namespace

std::string FormatCombineParms(const COpnParms& parms, bool bText)
{
    // Indexed by m_nCombineMethod, so the order is fixed and the bound of 8 below must follow the
    // number of entries. A method outside the range reads as "Overlay".
    static const char* const Functions[] = {"Average",     "Max", "Min",        "Median",
                                            "Median-Mean", "Sum", "Difference", "Absolute difference"};
    std::string str;
    if (bText) {
        const int nMethod = parms.m_nCombineMethod;
        str = (nMethod >= 0 && nMethod < 8) ? Functions[nMethod] : "Overlay";
        str += parms.m_nCombineRect == 2 ? "/Union" : "/Intersection";
        // Other interpolation values add no part at all, so the number of slashes in the readable
        // form varies.
        if (parms.m_nCombineInterpolation == 1)
            str += "/Bicubic";
        else if (parms.m_nCombineInterpolation == 2)
            str += "/Bilinear";
        str += parms.m_bCombineAbsWeights ? "/Absolute[" : "/Relative[";
    } else {
        // The second number is 0 for a union (m_nCombineRect 2) and 1 for anything else. Method 3,
        // union, interpolation 1, extra 16 and relative weights give "3/0/1/16/0[" at this point.
        str = std::to_string(parms.m_nCombineMethod) + "/" + (parms.m_nCombineRect != 2 ? "1" : "0") + "/" +
              std::to_string(parms.m_nCombineInterpolation) + "/" + std::to_string(parms.m_nCombineExtra);
        str += parms.m_bCombineAbsWeights ? "/1[" : "/0[";
    }
    const auto& weights = parms.m_CombineWeights;
    // True for an empty list as well as for one holding only 1.0, so neither gets a weight list.
    if (std::none_of(weights.begin(), weights.end(), [](double w) { return w != 1.0; })) {
        // The last slash is the one before the weight kind, so "Median/Union/Relative[" becomes
        // "Median/Union". This also removes the open bracket, and with it the absolute or relative
        // choice.
        str.erase(str.rfind('/'));  // no weight part
        return str;
    }
    for (size_t n = 0; n < weights.size(); ++n)
        str += (n ? "," : "") + FormatWeight(weights[n]);
    return str + "]";
}

namespace {

// What a result's history lines are made from.
struct tHistoryFacts {
    // The references and the two pointers borrow from the caller of the line builders, so a
    // tHistoryFacts must not outlive the record, the groups or the docs vector.
    const IOpnHistoryRecord& record;
    const IGroupNames& groups;
    const std::vector<tHistoryDocInfo>& docs;
    const tHistoryDocInfo* pSource;
    const tHistoryDocInfo* pSecond;
    COpnParms resultParms;
    std::string strSource;
    std::string strSecond;
    int nChannel;
};

// Each operation's history lines; false when the header cannot be made.
bool RegisterLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    // The name is looked up before lines is touched; an unknown group is the one case in which a
    // builder returns false.
    const std::optional<std::string> strGroup = f.groups.GroupName(f.record.Value());
    if (!strGroup)
        return false;
    // The noise level and the previous-noise choice come from the source image's parameters, the
    // other settings from the result's. Without a source the defaults are used.
    const tRegisterDevParms match = f.pSource ? f.pSource->OpnParms.m_MatchParms : tRegisterDevParms();
    const int nLevel = match.m_nNoiseCompensation;
    // With displace function 0, interpolation 1, frame 2, level 0 and m_bIgnorePrevious 0 the last
    // line reads "Parameters: Best/Bicubic/Union/Standard/Include previous".
    lines = {"QuenMark operation: Register", "Source image: " + f.strSource, "Reference group: " + *strGroup,
             std::string("Parameters: ") + (f.resultParms.m_nDisplaceFn == 0 ? "Best" : "Polynomial") + "/" +
                 InterpolationName(f.resultParms.m_nRegInterpolation) + "/" +
                 OutputFrameName(f.resultParms.m_nRegRectMode) + "/" +
                 (nLevel == 0   ? "Standard"
                  : nLevel == 1 ? "Level 1"
                                : "Level 2") +
                 (match.m_bIgnorePrevious == 0 ? "/Include previous" : "")};
    return true;
}

bool CalibrateLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    lines = {"QuenMark operation: Calibrate", "Source image: " + f.strSource, "Reference image: " + f.strSecond};
    return true;
}

bool CombineLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    lines = {"QuenMark operation: Combine"};
    // Combine can have many sources, so it walks all the images in record order; f.strSource holds
    // just the first.
    for (const tHistoryDocInfo& doc : f.docs)
        if (doc.nRole == HistorySource)
            lines.push_back("Source image: " + DocName(doc));
    lines.push_back("Parameters: " + FormatCombineParms(f.resultParms, true));
    return true;
}

bool MergeLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    lines = {"QuenMark operation: Merge to RGB"};
    // Counts sources only, so a result image standing earlier in the record does not shift the
    // channel letters.
    int nSource = 0;
    for (const tHistoryDocInfo& doc : f.docs) {
        if (doc.nRole != HistorySource)
            continue;
        // A source closed since keeps its bare title.
        const std::string strName = !doc.strPath.empty() ? doc.strPath
                                    : doc.bDocOpen       ? doc.strTitle + " (not saved)"
                                                         : doc.strTitle;
        // The first three sources become R, G and B; the bound keeps a fourth from picking up the
        // string's terminating zero.
        const char chLetter = nSource < 3 ? "RGB"[nSource] : '?';
        lines.push_back(std::string("Source image (") + chLetter + "): " + strName);
        ++nSource;
    }
    return true;
}

bool SplitLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    lines = {std::string("QuenMark operation: Split to ") + ChannelName(f.nChannel, false) + " channel",
             "Source image: " + f.strSource};
    return true;
}

bool CropPadLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    // The second source decides the form: with a reference image the mode is named, without one
    // the operation is described as a trim and m_nCropPadMode is not read.
    if (f.pSecond)
        lines = {"QuenMark operation: Crop/Pad", "Source image: " + f.strSource, "Reference image: " + f.strSecond,
                 std::string("Parameter: ") + CropPadModeName(f.resultParms.m_nCropPadMode)};
    else
        lines = {"QuenMark operation: Trim (Crop/Pad)", "Trimmed from source image: " + f.strSource};
    return true;
}

bool SplitRawLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    lines = {std::string(ChannelName(f.nChannel, true)) + " channel of raw image", "Source image: " + f.strSource};
    return true;
}

bool PreprocessLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    // Only a second source typed as a dark frame gets that label; everything else is written as a
    // flat field.
    lines = {"QuenMark operation: Preprocess",
             (f.pSecond && f.pSecond->nImageType == ImgDarkFrame ? "Dark frame: " : "Flat field: ") + f.strSecond};
    return true;
}

bool CaptureDisplayLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    lines = {"QuenMark operation: Capture display", "Display captured from source image: " + f.strSource};
    return true;
}

bool RotateFlipLines(const tHistoryFacts& f, std::vector<std::string>& lines)
{
    lines = {"QuenMark operation: Rotate/flip", "Source image: " + f.strSource};
    return true;
}

// Ties an operation type to its builder. A new operation needs a function of this signature and a
// row in the table; without a row it gets no history lines.
struct tHistoryLinesEntry {
    tOpnType type;
    bool (*lines)(const tHistoryFacts& f, std::vector<std::string>& lines);
};
// The operations whose results name them in their headers.
constexpr tHistoryLinesEntry kHistoryLines[] = {
    {OpnRegister, RegisterLines},     {OpnCalibrate, CalibrateLines},   {OpnCombine, CombineLines},
    {OpnMerge, MergeLines},           {OpnSplit, SplitLines},           {OpnCropPad, CropPadLines},
    {OpnSplitRaw, SplitRawLines},     {OpnPreprocess, PreprocessLines}, {OpnCaptureDisplay, CaptureDisplayLines},
    {OpnRotateFlip, RotateFlipLines},
};

}  // namespace

bool AddHistoryCards(CFITSDesc& header, const IOpnHistoryRecord& record, const IGroupNames& groups)
{
    const int nType = record.OpnType();
    const std::vector<tHistoryDocInfo> docs = record.Docs();
    const tHistoryDocInfo* pResult = FindDoc(docs, HistoryResult);
    const tHistoryDocInfo* pSource = FindDoc(docs, HistorySource);
    const tHistoryDocInfo* pSecond = FindDoc(docs, HistorySecondSource);
    // The facts point into docs, which therefore stays a local of this function until the lines
    // are built. A record without a result image yields default parameters and channel 0.
    const tHistoryFacts facts{record,
                              groups,
                              docs,
                              pSource,
                              pSecond,
                              pResult ? pResult->OpnParms : COpnParms(),
                              pSource ? DocName(*pSource) : std::string(),
                              pSecond ? DocName(*pSecond) : std::string(),
                              pResult ? pResult->nChannel : 0};

    std::vector<std::string> lines;
    // Runs before any card is inserted, so returning false here leaves the header unchanged. A
    // type with no entry passes through with lines empty.
    for (const tHistoryLinesEntry& entry : kHistoryLines)
        if (entry.type == nType && !entry.lines(facts, lines))
            return false;

    CFITSDesc::Position end = header.EndCard();
    // The position in end is used again after this insertion, so the code relies on it still
    // marking the END card.
    if (nType == OpnSplitRaw)
        header.Cards().insert(end, CFITSCard::Text(KwBayerPat, -1, QuoteFITSString("NONE"),
                                                   "Prevent interpretation as camera raw image"));
    // The marker is written for every operation type, even when there are no history lines to
    // follow it.
    CFITSDesc::Position pos = header.Cards().insert(end, CFITSCard::Commentary(KwQuenMark, Separator));
    if (!lines.empty()) {
        header.InsertTextCards(pos, KwBlankKeyword, Separator);
        for (const std::string& strLine : lines)
            header.InsertTextCards(pos, KwHistory, strLine);
    }
    return true;
}
