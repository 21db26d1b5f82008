#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The rules of the operations' dialogs, apart from their windows: what each
// dialog offers, what its OK accepts and the texts it shows. The dialog
// windows bind their controls to these models; tests drive them directly.

// A rectangle in group coordinates: origin plus size.
struct tGroupRect {
    int nRow = 0;
    int nCol = 0;
    int nHeight = 0;
    int nWidth = 0;
    bool operator==(const tGroupRect&) const = default;
};

// Union or intersection of two rectangles (largest starts and smallest ends
// for the intersection); an empty intersection keeps height or width <= 0.
tGroupRect UniteRects(const tGroupRect& a, const tGroupRect& b);
tGroupRect IntersectRects(const tGroupRect& a, const tGroupRect& b);

// "%d x %d" with the height first, "(%d,%d)" with the row first.
std::string DimensionsText(const tGroupRect& r);
std::string OriginText(const tGroupRect& r);

// A refusal of a dialog's OK: the box it shows and the dialog stays open.
struct tDlgMessage {
    std::string strText;
    std::string strCaption;  // empty: the platform box's own caption
    bool operator==(const tDlgMessage&) const = default;
};

// ---------------------------------------------------------------- Combine

enum tCombineFunction : int {
    CombAverage = 0,
    CombMax = 1,
    CombMin = 2,
    CombMedian = 3,
    CombMedianMean = 4,
    CombSum = 5,
    CombDifference = 6,
    CombAbsDifference = 7,
    CombOverlay = 8,
};

// One image the Combine dialog lists: its data rectangle (trimmed to its
// crop mask) and sample format.
struct tCombineCandidate {
    std::string strTitle;
    tGroupRect rect;
    int nChannels = 1;
    int nBits = 16;
    bool bBayer = false;
};

class CCombineDlgModel {
public:
    // The candidates in list order; nCurrent starts selected.
    CCombineDlgModel(std::vector<tCombineCandidate> candidates, int nCurrent);

    // A left click toggles the image's selection.
    void Toggle(int nIndex);
    // A right click selects it (before its weight dialog opens).
    void Select(int nIndex);
    void SelectAll();
    // Every weight back to 1.0 and relative weighting.
    void ResetWeights();
    void SetFunction(int nFunction);
    // 0 union, 1 intersection (forced by some functions).
    void SetIntersection(bool bIntersection);
    void SetAbsolute(bool bAbsolute) { m_bAbsolute = bAbsolute; }
    void SetWeight(int nIndex, double dWeight);
    // Index into the channel and bit lists of the spins.
    void SetChannelPos(int nPos) { m_nChannelPos = nPos; }
    void SetBitsPos(int nPos) { m_nBitsPos = nPos; }

    int Function() const { return m_nFunction; }
    bool Intersection() const { return m_bIntersection; }
    bool Absolute() const { return m_bAbsolute; }
    bool UnionEnabled() const { return m_bUnionEnabled; }
    bool IntersectionEnabled() const { return m_bIntersectionEnabled; }
    bool SequenceEnabled() const { return m_bSequenceEnabled; }
    // The selected images in the order they were selected (indexes).
    const std::vector<int>& Sequence() const { return m_Sequence; }
    int SelectedCount() const { return m_nSelected; }
    bool IsSelected(int nIndex) const { return m_Items[nIndex].bSelected; }
    double Weight(int nIndex) const { return m_Items[nIndex].dWeight; }
    // The weight column: "%g" for a selected image, else empty.
    std::string WeightText(int nIndex) const;
    const std::vector<int>& ChannelList() const { return m_Channels; }
    const std::vector<int>& BitsList() const { return m_Bits; }
    // Empty without a selection.
    std::string DimensionsText() const;
    std::string OriginText() const;
    bool OkEnabled() const;
    const tGroupRect& ResultRect() const { return m_Rect; }

    // OK: the refusal, or nothing when the outputs were stored.
    std::optional<tDlgMessage> Ok();

    // Outputs after an accepted OK.
    std::vector<int> m_OutSources;  // indexes into the candidates
    std::vector<double> m_OutWeights;
    int m_nOutDimMode = 2;  // 3 intersection, else 2
    int m_nOutChannels = 0;
    int m_nOutBits = 0;
    int m_nOutMaxValue = 0;

private:
    struct tItem {
        tCombineCandidate c;
        bool bSelected = false;
        double dWeight = 1.0;
    };
    void Update();

    std::vector<tItem> m_Items;
    std::vector<int> m_Sequence;
    std::vector<int> m_Channels;
    std::vector<int> m_Bits;
    int m_nSelected = 0;
    int m_nFunction = CombAverage;
    bool m_bIntersection = false;
    bool m_bAbsolute = false;
    bool m_bUnionEnabled = true;
    bool m_bIntersectionEnabled = true;
    bool m_bSequenceEnabled = false;
    int m_nChannelPos = 0;
    int m_nBitsPos = 0;
    tGroupRect m_Rect;
};

// The weight dialog's check of its text: nothing when accepted (the value
// in dWeight), an empty message when refused silently (empty text), else
// the message to show.
std::optional<tDlgMessage> ValidateCombineWeight(const std::string& strText, double& dWeight);

// The next selected image after nIndex in list order, wrapping around;
// nIndex itself when no other is selected.
int NextSelectedImage(const CCombineDlgModel& model, int nIndex, int nCount);

// ---------------------------------------------------------------- Calibrate

// OK of the Calibration control dialog: "Just this image" (selection 0)
// needs a reference; with an empty reference list there is nothing to
// calibrate against and OK stays disabled.
bool CalibrateDlgCanConfirm(int nSelection, std::size_t nReferences);
// The suppress box only matters for the group.
inline bool CalibrateSuppressEnabled(int nSelection)
{
    return nSelection == 1;
}
// The reference list: the group's other images in the collector's order
// (by overlap); for the group the image itself comes first; for "Just this
// image" those it was already calibrated against with the current settings
// (bDone) are left out.
template <class Doc>
std::vector<Doc*> CalibrateReferenceList(Doc* pSelf, const std::vector<Doc*>& others, int nSelection,
                                         const std::function<bool(Doc*)>& bDone)
{
    std::vector<Doc*> v;
    if (nSelection == 1)
        v.push_back(pSelf);
    for (Doc* p : others)
        if (p != pSelf && (nSelection == 1 || !bDone || !bDone(p)))
            v.push_back(p);
    return v;
}

// ---------------------------------------------------------------- Crop/Pad

// The target of the Crop/Pad dialog. Modes 1 match, 2 union with,
// 3 intersection with (need the reference), 4 union and 5 intersection of
// the group's images; trim takes the image's own data rectangle.
struct tCropPadInput {
    tGroupRect own;                       // origin plus crop-mask box
    std::optional<tGroupRect> reference;  // the combo's image
    std::vector<tGroupRect> group;        // every open image of the group, this one included
};
// Nothing when a mode 1-3 has no reference (the texts are emptied then).
std::optional<tGroupRect> CropPadTarget(const tCropPadInput& in, bool bTrim, int nMode);
// OK of the dialog.
std::optional<tDlgMessage> CropPadDlgOk(bool bTrim, const std::optional<tGroupRect>& target);
// OK is enabled once trim is set or a mode is chosen.
inline bool CropPadOkEnabled(bool bTrim, int nMode)
{
    return bTrim || nMode >= 1;
}

// ---------------------------------------------------------------- Merge to RGB

struct tMergeSource {
    tGroupRect rect;
    int nBits = 16;
    int nGroup = 0;
    bool bBayer = false;
};
struct tMergeTexts {
    std::string strDimensions, strOrigin, strBits;
    std::vector<int> bits;  // ascending, no duplicates
    bool bSpinEnabled = false;
    bool bBayer = false;
};
// The texts for the chosen red, green and blue images (each may be none).
tMergeTexts MergeTexts(const std::optional<tMergeSource> (&rgb)[3]);
struct tMergeResult {
    tGroupRect rect;
    int nGroup = -1;
    int nBits = 0;
    int nMaxValue = 0;
};
// OK: the refusal (caption included), or the result.
std::optional<tDlgMessage> MergeDlgOk(const std::optional<tMergeSource> (&rgb)[3], int nBitsPos, tMergeResult& out);

// ---------------------------------------------------------------- Preprocess

// What the folder page's OK asks of the user.
class IPreprocessAsk {
public:
    virtual ~IPreprocessAsk() = default;
    virtual void Message(const std::string& strText, const std::string& strCaption) = 0;
    virtual bool YesNo(const std::string& strText) = 0;
};
struct tPreprocessFolderPage {
    std::string strSource;
    std::string strDest;
    bool bSubdirs = false;
    bool bSave = false;
    bool bClose = false;
    bool bSuppress = false;
};
// Enabling of the folder page's controls and the dialog's OK.
struct tPreprocessEnables {
    bool bSave, bDest, bClose, bOk;
};
tPreprocessEnables PreprocessFolderEnables(const tPreprocessFolderPage& page);
// The dialog's OK: on the open-images page always; on the folder page
// unless saving without a destination.
inline bool PreprocessOkEnabled(bool bOpenPageActive, const tPreprocessFolderPage& page)
{
    return bOpenPageActive || !page.bSave || !page.strDest.empty();
}
// OK on the folder page: checks and creates the destination, clears the
// close flag without saving, normalises the source; false keeps the dialog.
bool PreprocessFolderOk(tPreprocessFolderPage& page, IPreprocessAsk& ask);

// ---------------------------------------------------------------- Rotate/Flip

// The identity (no turn, no flip) is not offered.
inline bool RotateFlipOkEnabled(int nAngle, bool bFlip)
{
    return nAngle != 0 || bFlip;
}
// The request's value: angle code plus 4 when flipping.
inline int RotateFlipValue(int nAngle, bool bFlip)
{
    return nAngle + (bFlip ? 4 : 0);
}

// ---------------------------------------------------------------- Apply Mask to Directory

struct tMaskDirTexts {
    const char* szCaption;
    const char* szLabelImage;
    const char* szLabelDir;
};
// nMode 1 applies the model's mask, 0 clears masks.
tMaskDirTexts MaskDirTexts(int nMode);
// The directory as stored: blanks trimmed, an existing folder, made
// absolute with one trailing '/'; nothing when not valid (the dialog stays
// open without a message).
std::optional<std::string> NormalizeDirectory(const std::string& strDir);
