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
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 3);
    return std::string(buf, res.ptr);
}

const char* InterpolationName(int n)
{
    return n == 1 ? "Bicubic" : "Bilinear";
}

const char* OutputFrameName(int n)
{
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
    return bCapital ? "Blue" : "blue";
}

}  // namespace

std::string FormatCombineParms(const COpnParms& parms, bool bText)
{
    static const char* const Functions[] = {"Average",     "Max", "Min",        "Median",
                                            "Median-Mean", "Sum", "Difference", "Absolute difference"};
    std::string str;
    if (bText) {
        const int nMethod = parms.m_nCombineMethod;
        str = (nMethod >= 0 && nMethod < 8) ? Functions[nMethod] : "Overlay";
        str += parms.m_nCombineRect == 2 ? "/Union" : "/Intersection";
        if (parms.m_nCombineInterpolation == 1)
            str += "/Bicubic";
        else if (parms.m_nCombineInterpolation == 2)
            str += "/Bilinear";
        str += parms.m_bCombineAbsWeights ? "/Absolute[" : "/Relative[";
    } else {
        str = std::to_string(parms.m_nCombineMethod) + "/" + (parms.m_nCombineRect != 2 ? "1" : "0") + "/" +
              std::to_string(parms.m_nCombineInterpolation) + "/" + std::to_string(parms.m_nCombineExtra);
        str += parms.m_bCombineAbsWeights ? "/1[" : "/0[";
    }
    const auto& weights = parms.m_CombineWeights;
    if (std::none_of(weights.begin(), weights.end(), [](double w) { return w != 1.0; })) {
        str.erase(str.rfind('/'));  // no weight part
        return str;
    }
    for (size_t n = 0; n < weights.size(); ++n)
        str += (n ? "," : "") + FormatWeight(weights[n]);
    return str + "]";
}

bool AddHistoryCards(CFITSDesc& header, const IOpnHistoryRecord& record, const IGroupNames& groups)
{
    const int nType = record.OpnType();
    const std::vector<tHistoryDocInfo> docs = record.Docs();
    const tHistoryDocInfo* pResult = FindDoc(docs, HistoryResult);
    const tHistoryDocInfo* pSource = FindDoc(docs, HistorySource);
    const tHistoryDocInfo* pSecond = FindDoc(docs, HistorySecondSource);
    const COpnParms resultParms = pResult ? pResult->OpnParms : COpnParms();
    const std::string strSource = pSource ? DocName(*pSource) : std::string();
    const std::string strSecond = pSecond ? DocName(*pSecond) : std::string();
    const int nChannel = pResult ? pResult->nChannel : 0;

    std::vector<std::string> lines;
    switch (nType) {
    case OpnRegister: {
        const std::optional<std::string> strGroup = groups.GroupName(record.Value());
        if (!strGroup)
            return false;
        const tRegisterDevParms match = pSource ? pSource->OpnParms.m_MatchParms : tRegisterDevParms();
        const int nLevel = match.m_nNoiseCompensation;
        lines = {"QuenMark operation: Register", "Source image: " + strSource, "Reference group: " + *strGroup,
                 std::string("Parameters: ") + (resultParms.m_nDisplaceFn == 0 ? "Best" : "Polynomial") + "/" +
                     InterpolationName(resultParms.m_nRegInterpolation) + "/" +
                     OutputFrameName(resultParms.m_nRegRectMode) + "/" +
                     (nLevel == 0   ? "Standard"
                      : nLevel == 1 ? "Level 1"
                                    : "Level 2") +
                     (match.m_bIgnorePrevious == 0 ? "/Include previous" : "")};
        break;
    }
    case OpnCalibrate:
        lines = {"QuenMark operation: Calibrate", "Source image: " + strSource, "Reference image: " + strSecond};
        break;
    case OpnCombine:
        lines = {"QuenMark operation: Combine"};
        for (const tHistoryDocInfo& doc : docs)
            if (doc.nRole == HistorySource)
                lines.push_back("Source image: " + DocName(doc));
        lines.push_back("Parameters: " + FormatCombineParms(resultParms, true));
        break;
    case OpnMerge: {
        lines = {"QuenMark operation: Merge to RGB"};
        int nSource = 0;
        for (const tHistoryDocInfo& doc : docs) {
            if (doc.nRole != HistorySource)
                continue;
            // A source closed since keeps its bare title.
            const std::string strName = !doc.strPath.empty() ? doc.strPath
                                        : doc.bDocOpen       ? doc.strTitle + " (not saved)"
                                                             : doc.strTitle;
            const char chLetter = nSource < 3 ? "RGB"[nSource] : '?';
            lines.push_back(std::string("Source image (") + chLetter + "): " + strName);
            ++nSource;
        }
        break;
    }
    case OpnSplit:
        lines = {std::string("QuenMark operation: Split to ") + ChannelName(nChannel, false) + " channel",
                 "Source image: " + strSource};
        break;
    case OpnCropPad:
        if (pSecond)
            lines = {"QuenMark operation: Crop/Pad", "Source image: " + strSource, "Reference image: " + strSecond,
                     std::string("Parameter: ") + CropPadModeName(resultParms.m_nCropPadMode)};
        else
            lines = {"QuenMark operation: Trim (Crop/Pad)", "Trimmed from source image: " + strSource};
        break;
    case OpnSplitRaw:
        lines = {std::string(ChannelName(nChannel, true)) + " channel of raw image", "Source image: " + strSource};
        break;
    case OpnPreprocess:
        lines = {"QuenMark operation: Preprocess",
                 (pSecond && pSecond->nImageType == ImgDarkFrame ? "Dark frame: " : "Flat field: ") + strSecond};
        break;
    case OpnCaptureDisplay:
        lines = {"QuenMark operation: Capture display", "Display captured from source image: " + strSource};
        break;
    case OpnRotateFlip:
        lines = {"QuenMark operation: Rotate/flip", "Source image: " + strSource};
        break;
    default:
        break;
    }

    CFITSDesc::Position end = header.EndCard();
    if (nType == OpnSplitRaw)
        header.Cards().insert(end, CFITSCard::Text(KwBayerPat, -1, QuoteFITSString("NONE"),
                                                   "Prevent interpretation as camera raw image"));
    CFITSDesc::Position pos = header.Cards().insert(end, CFITSCard::Commentary(KwQuenMark, Separator));
    if (!lines.empty()) {
        header.InsertTextCards(pos, KwBlankKeyword, Separator);
        for (const std::string& strLine : lines)
            header.InsertTextCards(pos, KwHistory, strLine);
    }
    return true;
}
