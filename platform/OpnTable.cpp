/*
 * Holds one constant table of operation descriptors and the two ways into it. Lookup by type is a
 * plain array index, which works only while each row sits at the position of its type's number; a
 * compile-time check enforces that. Lookup by script code scans the rows, because script codes
 * follow an order of their own. Both return references or pointers into the static table, so they
 * stay valid for the whole run and can be shared between threads without a lock.
 */
#include "platform/OpnTable.h"

#include <iterator>

namespace {

using Q = tOpnQueueKind;
using D = tOpnDoneKind;
using T = tOpnTitleKind;
using H = tOpnHeaderSources;

// By tOpnType. The group and directory operations carry the captions of the
// operations they run; entry 0 stands for any type outside the table.
// clang-format off
constexpr tOpnDesc kOpns[kOpnTypeCount] = {
    // type, script code, caption, queue, done, start status,
    // normal image, calibration frame, title, title base, title suffix, header sources
    {static_cast<tOpnType>(0), ScriptOpnNone, "Operation", Q::None, D::Result, "",
     false, false, T::None, nullptr, nullptr, H::None},
    {OpnOpen, ScriptOpnNone, "Open", Q::None, D::Result, "",
     false, false, T::None, nullptr, nullptr, H::None},
    {OpnLocateStars, ScriptOpnLocateStars, "Locate Stars", Q::Stars, D::Stars, "Locating stars...",
     true, false, T::None, nullptr, nullptr, H::None},
    {OpnBuildRegMap, ScriptOpnNone, "Register", Q::Registration, D::Map, "Building registration map...",
     true, false, T::None, nullptr, nullptr, H::None},
    {OpnRegister, ScriptOpnRegister, "Register", Q::Registration, D::Result, "Building registration map...",
     true, false, T::Suffix, nullptr, "_reg", H::SourceSummary},
    {OpnCalibrate, ScriptOpnCalibrate, "Calibrate", Q::Result, D::Calibrate, "Calibrating image...",
     true, false, T::Suffix, nullptr, "_cal", H::SourceSummary},
    {OpnCombine, ScriptOpnCombine, "Combine", Q::Result, D::Result, "Combining images...",
     false, false, T::Fixed, "Combine", nullptr, H::EachSource},
    {OpnMerge, ScriptOpnMerge, "Merge to RGB", Q::Result, D::Result, "Merging images...",
     true, false, T::Fixed, "Merge", nullptr, H::EachSource},
    {OpnSplit, ScriptOpnSplit, "Split", Q::Result, D::Result, "Splitting image...",
     true, false, T::Channel, nullptr, "", H::SourceSummary},
    {OpnCropPad, ScriptOpnCropPad, "Crop/Pad", Q::Result, D::Result, "Cropping/padding image...",
     true, false, T::Suffix, nullptr, "_cp", H::SourceSummary},
    // A script's Split runs this on a raw image.
    {OpnSplitRaw, ScriptOpnNone, "Split RAW", Q::Result, D::Result, "Splitting image...",
     true, false, T::Channel, nullptr, "_raw", H::SourceWhole},
    {OpnPreprocess, ScriptOpnPreprocess, "Preprocess", Q::Result, D::Result, "Preprocessing image...",
     false, true, T::FrameKind, nullptr, nullptr, H::SourceSummary},
    {OpnCaptureDisplay, ScriptOpnCaptureDisplay, "Capture Display", Q::Result, D::Result,
     "Capturing current image display...", true, false, T::Suffix, nullptr, "_dis", H::None},
    {OpnRotateFlip, ScriptOpnRotateFlip, "Rotate/Flip", Q::Result, D::Result, "Rotating/flipping image...",
     true, false, T::QuarterTurn, nullptr, nullptr, H::None},
    {OpnRegisterDir, ScriptOpnNone, "Register", Q::Bulk, D::Commands, "Locating images...",
     false, false, T::None, nullptr, nullptr, H::None},
    {OpnCropPadGroup, ScriptOpnNone, "Crop/Pad", Q::Bulk, D::Commands, "Building command...",
     false, false, T::None, nullptr, nullptr, H::None},
    {OpnCalibrateGroup, ScriptOpnNone, "Calibrate", Q::Bulk, D::Commands, "Building command...",
     false, false, T::None, nullptr, nullptr, H::None},
    {OpnPreprocessBulk, ScriptOpnNone, "Preprocess", Q::Bulk, D::Commands, "Building command...",
     false, false, T::None, nullptr, nullptr, H::None},
    {OpnMaskDir, ScriptOpnNone, "Apply Mask", Q::Bulk, D::Commands, "Masking images in directory...",
     false, false, T::None, nullptr, nullptr, H::None},
};
// clang-format on

constexpr bool InTypeOrder()
{
    // The array's size is fixed by kOpnTypeCount, so a forgotten row at the end is filled with
    // zeros. Its type is then 0 instead of, say, 18, and the check fails just as it does for two
    // swapped rows.
    for (int i = 1; i < kOpnTypeCount; ++i)
        if (static_cast<int>(kOpns[i].type) != i)
            return false;
    return true;
}
static_assert(InTypeOrder(), "the operations' descriptors are indexed by their type");

}  // namespace

const tOpnDesc& OpnDesc(int nType)
{
    // The range test comes before the index, so 18 gives the "Apply Mask" row, while -1, 0 and 19
    // all give row 0. Callers therefore never get a null or read past the table.
    return nType > 0 && nType < kOpnTypeCount ? kOpns[nType] : kOpns[0];
}

const tOpnDesc* OpnByScriptCode(int nCode)
{
    // ScriptOpnNone is -1 and is shared by the rows no script code selects. Without this test a
    // request for -1 would match row 0 and look like a real operation.
    if (nCode < 0)
        return nullptr;
    // Codes from 0 up occur once each, so the first match is the only one. Code 9 finds OpnSplit,
    // whose type is 8; OpnSplitRaw is not reachable from here.
    for (const tOpnDesc& desc : kOpns)
        if (desc.scriptCode == nCode)
            return &desc;
    return nullptr;
}
