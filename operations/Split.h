#pragma once

#include "control/OpnThreadParms.h"
#include "imagedata/ImageRect.h"
#include "platform/MessageTarget.h"

#include <array>
#include <cstdint>
#include <string>

class CImageData;
class CQuenMarkDocData;

// Bit of the raw flags: copy raw samples without the black offsets and
// colour multipliers.
inline constexpr std::uint8_t kRawNoColourAdjust = 0x40;

// A Split by Color job, made at launch: the source (only read) and the
// three one-channel results red, green, blue, already sized, each with the
// view that receives its messages (none: the operation's own view). The
// worker data may also be the queue's split results (app/OpnControl.h),
// with the source as the operation's document.
struct tSplitJob {
    const CImageData* pSource = nullptr;
    std::array<CImageData*, 3> results{nullptr, nullptr, nullptr};
    std::array<tTargetId, 3> targets{kNoTarget, kNoTarget, kNoTarget};
    std::uint8_t nRawFlags = 0;  // raw split: kRawNoColourAdjust
    std::string strSourceTitle;
    int nFailThreadStart = -1;  // raw split test hook: a thread that cannot start
};

tSplitJob MakeSplitJob(const CQuenMarkDocData& source, CQuenMarkDocData& red, CQuenMarkDocData& green,
                       CQuenMarkDocData& blue);

// The data box of a raw image (bounding box of its crop mask) and the
// phase of its cells there: red cells have box row parity pr and column
// parity pc; green parity g = (pr + pc) mod 2.
struct tRawSplitGeometry {
    tImageRect box;
    int pr = 0, pc = 0, g = 0;
    // Sizes of the results: red and blue, and the green checkerboard
    // turned by 45 degrees.
    int nRedRows = 0, nRedCols = 0, nGreenRows = 0, nGreenCols = 0;
};
tRawSplitGeometry RawSplitGeometry(const CImageData& source);

// The position, relative to the data box, of the source cell that gives
// result pixel (a, b) of a channel (0 red, 1 green, 2 blue); e is half the
// box's height. Any other channel gives (0, 0).
void GetSplitRawSourcePos(int nChannel, int a, int b, int pr, int pc, int e, int& y, int& x);

// Thread count of the raw split: the processors up to 6, no more than the
// source's rows, at least 3 (red, green threads, blue).
int SplitRawThreads(int nProcessors, int nSourceRows);

// A colour image's channels into three images.
// Each result's view gets its rows' progress (the blue one with the status
// shown); the red and green views get a done message that does not complete
// the operation, and the runner sends the operation's own to the blue view.
tOpnResult SplitColour(tOpnThreadParms& parms, const tSplitJob& job);
// A raw image's colour cells into three images, on its own threads: red,
// the green threads, blue. Green progress is shown with the status.
tOpnResult SplitRaw(tOpnThreadParms& parms, const tSplitJob& job);

// The worker procedures: their data is a tSplitJob.
tOpnResult SplitProc(tOpnThreadParms& parms);
tOpnResult SplitRawProc(tOpnThreadParms& parms);
