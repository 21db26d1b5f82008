/*
 * Works out what the operation dialogs display and hand back, apart from any window. Rectangles in
 * shared row/column coordinates are united or intersected into a target, and bit depths and
 * channel counts are gathered into sorted lists that a spin position picks from. The Combine model
 * holds state and recomputes it in Update after each change; its Ok then checks that state and
 * fills the output fields. The other dialogs are served by free functions that take their input
 * whole. Refusals come back as a tDlgMessage, with nullopt meaning accepted, while the folder
 * check asks its questions through IPreprocessAsk and may create a directory.
 */
#include "operations/launch/LaunchDialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

// The smallest rectangle covering both, gaps included. Ends are exclusive: rows 0 to 10 united
// with rows 20 to 30 give origin 0 and height 30.
tGroupRect UniteRects(const tGroupRect& a, const tGroupRect& b)
{
    const int r0 = std::min(a.nRow, b.nRow), c0 = std::min(a.nCol, b.nCol);
    const int r1 = std::max(a.nRow + a.nHeight, b.nRow + b.nHeight);
    const int c1 = std::max(a.nCol + a.nWidth, b.nCol + b.nWidth);
    return {r0, c0, r1 - r0, c1 - c0};
}

// Disjoint inputs are not clamped to zero: rows 0 to 10 with rows 20 to 30 give origin 20 and
// height -10. Callers must therefore test for sizes below 1. The negative size keeps the true end,
// so intersecting the result with further rectangles can't make it positive again.
tGroupRect IntersectRects(const tGroupRect& a, const tGroupRect& b)
{
    const int r0 = std::max(a.nRow, b.nRow), c0 = std::max(a.nCol, b.nCol);
    const int r1 = std::min(a.nRow + a.nHeight, b.nRow + b.nHeight);
    const int c1 = std::min(a.nCol + a.nWidth, b.nCol + b.nWidth);
    return {r0, c0, r1 - r0, c1 - c0};
}

// Rows come first: the text is height x width, matching the (row,column) order of the origin text.
std::string DimensionsText(const tGroupRect& r)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "%d x %d", r.nHeight, r.nWidth);
    return sz;
}

std::string OriginText(const tGroupRect& r)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "(%d,%d)", r.nRow, r.nCol);
    return sz;
}

namespace {

// Keeps the list ascending and free of duplicates, so back() is the largest value and a size above
// 1 means there is a real choice.
void InsertSorted(std::vector<int>& v, int n)
{
    const auto it = std::lower_bound(v.begin(), v.end(), n);
    if (it == v.end() || *it != n)
        v.insert(it, n);
}

// 16 bits give 65535. From 31 bits on the result is capped at the largest int, because shifting 1
// that far would overflow.
int MaxValueOfBits(int nBits)
{
    return nBits >= 31 ? 0x7fffffff : (1 << nBits) - 1;
}

// Wraps the position in both directions, so a spin can run past either end: with three values, -1
// picks index 2 and 3 picks index 0. The second modulo is needed because % keeps the sign of a
// negative operand. An empty list yields 0.
int AtPos(const std::vector<int>& v, int nPos)
{
    if (v.empty())
        return 0;
    const int n = static_cast<int>(v.size());
    return v[static_cast<std::size_t>(((nPos % n) + n) % n)];
}

}  // namespace

// ---------------------------------------------------------------- Combine

CCombineDlgModel::CCombineDlgModel(std::vector<tCombineCandidate> candidates, int nCurrent)
{
    // Candidates keep their list order, and that index identifies an image in all later calls. An
    // nCurrent outside the list leaves nothing selected.
    m_Items.reserve(candidates.size());
    for (auto& c : candidates)
        m_Items.push_back({std::move(c), false, 1.0});
    if (nCurrent >= 0 && nCurrent < static_cast<int>(m_Items.size()))
        m_Items[static_cast<std::size_t>(nCurrent)].bSelected = true;
    Update();
}

void CCombineDlgModel::Toggle(int nIndex)
{
    // A negative index becomes a huge unsigned value in the cast, so at() throws for it as it does
    // for one past the end.
    auto& it = m_Items.at(static_cast<std::size_t>(nIndex));
    it.bSelected = !it.bSelected;
    Update();
}

void CCombineDlgModel::Select(int nIndex)
{
    m_Items.at(static_cast<std::size_t>(nIndex)).bSelected = true;
    Update();
}

void CCombineDlgModel::SelectAll()
{
    for (auto& it : m_Items)
        it.bSelected = true;
    Update();
}

void CCombineDlgModel::ResetWeights()
{
    for (auto& it : m_Items)
        it.dWeight = 1.0;
    // Resetting also returns to relative weighting; the weights of unselected images are reset
    // too.
    m_bAbsolute = false;
    Update();
}

void CCombineDlgModel::SetFunction(int nFunction)
{
    m_nFunction = nFunction;
    Update();
}

void CCombineDlgModel::SetIntersection(bool bIntersection)
{
    m_bIntersection = bIntersection;
    Update();
}

void CCombineDlgModel::SetWeight(int nIndex, double dWeight)
{
    // The range is not checked here; ValidateCombineWeight does that for typed text. The Update
    // that follows also moves the channel and bit spins back to their largest values.
    m_Items.at(static_cast<std::size_t>(nIndex)).dWeight = dWeight;
    Update();
}

std::string CCombineDlgModel::WeightText(int nIndex) const
{
    const auto& it = m_Items.at(static_cast<std::size_t>(nIndex));
    // An unselected image shows no weight but keeps its value, which reappears when it is selected
    // again.
    if (!it.bSelected)
        return {};
    char sz[64];
    std::snprintf(sz, sizeof sz, "%g", it.dWeight);
    return sz;
}

// Rebuilds everything derived from the selection, the function and the union/intersection choice.
// It must run after any change to these, since the texts, OkEnabled and Ok read its results. With
// nothing selected m_Rect keeps its old value, so readers check m_nSelected first.
void CCombineDlgModel::Update()
{
    m_Channels.clear();
    m_Bits.clear();
    m_nSelected = 0;
    for (std::size_t i = 0; i < m_Items.size(); ++i) {
        const auto& it = m_Items[i];
        if (!it.bSelected)
            continue;
        const int n = static_cast<int>(i);
        // m_Sequence remembers the order of selection, not list order. Selecting 2 and then 0
        // gives {2, 0}; deselecting 2 and selecting it again gives {0, 2}. Images added in a
        // single pass, as by SelectAll, are appended in list order.
        if (std::find(m_Sequence.begin(), m_Sequence.end(), n) == m_Sequence.end())
            m_Sequence.push_back(n);
        // The first selected image starts the rectangle; folding it with a default one would
        // distort the result.
        if (m_nSelected == 0)
            m_Rect = it.c.rect;
        else
            m_Rect = m_bIntersection ? IntersectRects(m_Rect, it.c.rect) : UniteRects(m_Rect, it.c.rect);
        ++m_nSelected;
        // A Bayer image counts as three channels here, whatever its own channel count.
        InsertSorted(m_Channels, it.c.bBayer ? 3 : it.c.nChannels);
        InsertSorted(m_Bits, it.c.nBits);
    }
    // Deselected images are dropped without disturbing the order of the rest.
    std::erase_if(m_Sequence, [&](int n) { return !m_Items[static_cast<std::size_t>(n)].bSelected; });
    // The spins start at the top: the largest value of each list.
    m_nChannelPos = static_cast<int>(m_Channels.size()) - 1;
    m_nBitsPos = static_cast<int>(m_Bits.size()) - 1;

    switch (m_nFunction) {
    case CombOverlay:
        m_bSequenceEnabled = true;
        m_bUnionEnabled = true;
        m_bIntersectionEnabled = false;
        // Overlay works on the union only. The flag is changed before the nested call, so that
        // call recomputes m_Rect with the right mode and does not recurse again. The forced choice
        // stays when another function is picked later.
        if (m_bIntersection) {
            m_bIntersection = false;
            Update();
            return;
        }
        break;
    case CombDifference:
    case CombAbsDifference:
        m_bSequenceEnabled = m_nFunction == CombDifference;
        m_bUnionEnabled = false;
        m_bIntersectionEnabled = true;
        // Both differences need the common area, so intersection is forced in the same way, with
        // one nested pass.
        if (!m_bIntersection) {
            m_bIntersection = true;
            Update();
            return;
        }
        break;
    default:
        m_bSequenceEnabled = false;
        m_bUnionEnabled = m_bIntersectionEnabled = true;
        break;
    }
}

std::string CCombineDlgModel::DimensionsText() const
{
    return m_nSelected ? ::DimensionsText(m_Rect) : std::string();
}

std::string CCombineDlgModel::OriginText() const
{
    return m_nSelected ? ::OriginText(m_Rect) : std::string();
}

// The differences take exactly two images; the other functions need at least two.
bool CCombineDlgModel::OkEnabled() const
{
    if (m_nFunction == CombDifference || m_nFunction == CombAbsDifference)
        return m_nSelected == 2;
    return m_nSelected >= 2;
}

// Checks the weights first, then the rectangle. The output fields are written only after both
// pass, so a refusal leaves the previous ones as they were.
std::optional<tDlgMessage> CCombineDlgModel::Ok()
{
    double dSum = 0;
    bool bAnyPositive = false;
    int nFirst = -1, nLast = -1;
    for (std::size_t i = 0; i < m_Items.size(); ++i) {
        if (!m_Items[i].bSelected)
            continue;
        dSum += m_Items[i].dWeight;
        bAnyPositive = bAnyPositive || m_Items[i].dWeight > 0;
        if (nFirst < 0)
            nFirst = static_cast<int>(i);
        nLast = static_cast<int>(i);
    }
    if (m_bAbsolute) {
        bool bBlack;
        if (m_nFunction == CombDifference)
            bBlack = nFirst >= 0 && !(m_Items[static_cast<std::size_t>(nFirst)].dWeight > 0) &&
                     !(m_Items[static_cast<std::size_t>(nLast)].dWeight < 0);
        else
            bBlack = !bAnyPositive;
        if (bBlack)
            return tDlgMessage{"The specified weights will result in an entirely black image", "Combine"};
    } else if (std::fabs(dSum) < 0.0001) {
        return tDlgMessage{"For relative weighting, the sum of the weights must be at least .0001 in absolute value",
                           "Combine"};
    }
    // An intersection of images that don't overlap ends here, with a height or width of zero or
    // less.
    if (m_nSelected == 0 || m_Rect.nHeight < 1 || m_Rect.nWidth < 1)
        return tDlgMessage{"Target dimensions specify an empty image", "Dimensions specification"};

    m_OutSources.clear();
    m_OutWeights.clear();
    // Difference and overlay depend on the order of their sources, so they get the selection
    // order; the other functions get list order.
    if (m_nFunction == CombDifference || m_nFunction == CombOverlay) {
        m_OutSources = m_Sequence;
    } else {
        for (std::size_t i = 0; i < m_Items.size(); ++i)
            if (m_Items[i].bSelected)
                m_OutSources.push_back(static_cast<int>(i));
    }
    // Weights are read through the source indices, so both lists stay parallel: sources {2, 0}
    // give the weights of image 2, then image 0.
    for (int n : m_OutSources)
        m_OutWeights.push_back(m_Items[static_cast<std::size_t>(n)].dWeight);
    // 3 stands for intersection and 2 for union, the same numbers CropPadTarget uses for those
    // modes with a reference.
    m_nOutDimMode = m_bIntersection ? 3 : 2;
    m_nOutChannels = AtPos(m_Channels, m_nChannelPos);
    m_nOutBits = AtPos(m_Bits, m_nBitsPos);
    m_nOutMaxValue = MaxValueOfBits(m_nOutBits);
    return std::nullopt;
}

// Returns nullopt and sets dWeight only for an accepted number. "-2.5e3" gives -2500, while "5x"
// fails because parsing stops before the end, and 0 fails the range.
std::optional<tDlgMessage> ValidateCombineWeight(const std::string& strText, double& dWeight)
{
    const auto b = strText.find_first_not_of(" \t");
    // Blank input is refused too, but with an empty message, which lets the caller tell it from a
    // bad number.
    if (b == std::string::npos)
        return tDlgMessage{};
    const auto e = strText.find_last_not_of(" \t");
    const std::string s = strText.substr(b, e - b + 1);
    const tDlgMessage bad{"Enter a number w in the range .0001 <= |w| <= 10000.", ""};
    char* pEnd = nullptr;
    const double d = std::strtod(s.c_str(), &pEnd);
    if (pEnd != s.c_str() + s.size() || !std::isfinite(d))
        return bad;
    // Only plain decimal numbers: no hexadecimal, infinity or nan spellings.
    if (s.find_first_not_of("+-.0123456789eE") != std::string::npos)
        return bad;
    if (!(std::fabs(d) >= 0.0001 && std::fabs(d) <= 10000))
        return bad;
    dWeight = d;
    return std::nullopt;
}

// Searches cyclically after nIndex: from 2 of 4 it tries 3, 0 and 1. If no other image is selected
// it returns nIndex, also when nCount is 0 or 1, where the loop never runs.
int NextSelectedImage(const CCombineDlgModel& model, int nIndex, int nCount)
{
    for (int k = 1; k < nCount; ++k) {
        const int n = (nIndex + k) % nCount;
        if (model.IsSelected(n))
            return n;
    }
    return nIndex;
}

// ---------------------------------------------------------------- Calibrate

bool CalibrateDlgCanConfirm(int nSelection, std::size_t nReferences)
{
    // Selection 1, all group images, can be confirmed with an empty reference list; any other
    // selection needs at least one reference.
    return nSelection == 1 || nReferences > 0;
}

// ---------------------------------------------------------------- Crop/Pad

std::optional<tGroupRect> CropPadTarget(const tCropPadInput& in, bool bTrim, int nMode)
{
    // Trimming, or a mode below 1, keeps the image's own rectangle and needs no reference. Modes 1
    // to 3 return nullopt without one.
    if (bTrim || nMode < 1)
        return in.own;
    switch (nMode) {
    case 1:
        if (!in.reference)
            return std::nullopt;
        {
            // Mode 1 takes the reference's rectangle whole, not the overlap; the intersection only
            // tests that some image data falls inside it. Otherwise the size becomes zero, which
            // CropPadDlgOk refuses.
            const tGroupRect x = IntersectRects(in.own, *in.reference);
            if (x.nHeight > 0 && x.nWidth > 0)
                return *in.reference;
            return tGroupRect{in.own.nRow, in.own.nCol, 0, 0};
        }
    case 2:
        if (!in.reference)
            return std::nullopt;
        return UniteRects(in.own, *in.reference);
    case 3:
        if (!in.reference)
            return std::nullopt;
        return IntersectRects(in.own, *in.reference);
    default: {
        tGroupRect r = in.own;
        // Mode 4 unites the image with its group; the remaining modes intersect. An empty group
        // leaves the image's own rectangle.
        for (const auto& g : in.group)
            r = nMode == 4 ? UniteRects(r, g) : IntersectRects(r, g);
        return r;
    }
    }
}

std::optional<tDlgMessage> CropPadDlgOk(bool bTrim, const std::optional<tGroupRect>& target)
{
    // A trim is accepted without looking at the target; a missing target is refused like an empty
    // one.
    if (bTrim || (target && target->nHeight > 0 && target->nWidth > 0))
        return std::nullopt;
    return tDlgMessage{"Target dimensions specify an empty image or an image with no data", "Dimensions specification"};
}

// ---------------------------------------------------------------- Merge to RGB

tMergeTexts MergeTexts(const std::optional<tMergeSource> (&rgb)[3])
{
    tMergeTexts t;
    bool bFirst = true;
    tGroupRect r;
    for (const auto& s : rgb) {
        if (!s)
            continue;
        r = bFirst ? s->rect : IntersectRects(r, s->rect);
        bFirst = false;
        InsertSorted(t.bits, s->nBits);
        t.bBayer = t.bBayer || s->bBayer;
    }
    // With no colour assigned the default texts are returned; this also keeps back() below from
    // being called on an empty list.
    if (bFirst)
        return t;
    t.strDimensions = DimensionsText(r);
    t.strOrigin = OriginText(r);
    // Shows the largest depth. Depths 16, 12 and 16 collapse to {12, 16}, so the text is 16 and
    // the spin is enabled.
    t.strBits = std::to_string(t.bits.back());
    t.bSpinEnabled = t.bits.size() > 1;
    return t;
}

// Unassigned colours are skipped, so one image is enough. out is written only on success, and
// takes the highest group number among the sources.
std::optional<tDlgMessage> MergeDlgOk(const std::optional<tMergeSource> (&rgb)[3], int nBitsPos, tMergeResult& out)
{
    bool bAny = false;
    tGroupRect r;
    std::vector<int> bits;
    int nGroup = -1;
    for (const auto& s : rgb) {
        if (!s)
            continue;
        r = bAny ? IntersectRects(r, s->rect) : s->rect;
        bAny = true;
        nGroup = std::max(nGroup, s->nGroup);
        InsertSorted(bits, s->nBits);
    }
    if (!bAny)
        return tDlgMessage{"No images selected", "Image selection error"};
    if (r.nHeight < 1 || r.nWidth < 1)
        return tDlgMessage{"Target dimensions specify an empty image", "Dimensions specification"};
    out.rect = r;
    out.nGroup = nGroup;
    // The position indexes the distinct depths in ascending order and wraps: with {12, 16}, -1
    // gives 16 and 2 gives 12.
    out.nBits = AtPos(bits, nBitsPos);
    out.nMaxValue = MaxValueOfBits(out.nBits);
    return std::nullopt;
}

// ---------------------------------------------------------------- Preprocess

tPreprocessEnables PreprocessFolderEnables(const tPreprocessFolderPage& p)
{
    const bool bSrc = !p.strSource.empty();
    // The values fill the result's fields by position, so their order matters. Without saving, the
    // middle two are false and the last is true whatever the destination.
    return {bSrc, p.bSave && bSrc, p.bSave && !p.strDest.empty(), !p.bSave || !p.strDest.empty()};
}

bool PreprocessFolderOk(tPreprocessFolderPage& page, IPreprocessAsk& ask)
{
    if (page.bSave) {
        std::error_code ec;
        const fs::path dest(page.strDest);
        // The error_code forms make a failed query read as false instead of throwing. A plain file
        // of that name is caught before the question, since no directory could be created there.
        if (fs::exists(dest, ec) && !fs::is_directory(dest, ec)) {
            ask.Message("Save directory name \"" + page.strDest + "\" conflicts with the name of an existing file", "");
            return false;
        }
        if (!fs::is_directory(dest, ec)) {
            if (!ask.YesNo("Directory \"" + page.strDest + "\" does not exist. Do you want to create it?"))
                return false;
            fs::create_directories(dest, ec);
            // Success is judged by looking for the directory again, not by the return value of
            // create_directories, which is false when nothing new was made.
            if (!fs::is_directory(dest, ec)) {
                ask.Message("Unable to create directory", "Create directory");
                return false;
            }
        }
    } else {
        // Closing is tied to saving: without it the flag is cleared in the caller's page.
        page.bClose = false;
    }
    // A source that can't be normalized stays as typed.
    if (auto norm = NormalizeDirectory(page.strSource))
        page.strSource = *norm;
    return true;
}

// ---------------------------------------------------------------- Apply Mask to Directory

tMaskDirTexts MaskDirTexts(int nMode)
{
    // Any mode other than 1 gets the texts for clearing.
    if (nMode == 1)
        return {"Apply mask to directory images",
                "Apply the current cropping mask in this image:", "to all same-sized images in this directory:"};
    return {"Clear mask from directory images",
            "Clear the cropping mask for all images the size of this:", "in this directory:"};
}

// Gives an absolute path with forward slashes and a trailing slash, or nullopt for blank text, a
// path that is no existing directory, or one that can't be resolved. Relative paths are resolved
// against the current directory.
std::optional<std::string> NormalizeDirectory(const std::string& strDir)
{
    const auto b = strDir.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::nullopt;
    const auto e = strDir.find_last_not_of(" \t");
    std::string s = strDir.substr(b, e - b + 1);
    std::replace(s.begin(), s.end(), '\\', '/');
    std::error_code ec;
    if (!fs::is_directory(s, ec))
        return std::nullopt;
    std::string full = fs::weakly_canonical(fs::absolute(s, ec), ec).generic_string();
    if (ec || full.empty())
        return std::nullopt;
    // A root such as "/" already ends in a slash and must not get a second one.
    if (full.back() != '/')
        full += '/';
    return full;
}
