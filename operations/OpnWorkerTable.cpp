/*
 * Stores the address of each image operation's worker procedure in the table under that
 * operation's code, overwriting what the entry held before; entries for codes not named here are
 * left as they were.
 */
#include "operations/OpnWorkerTable.h"

#include "operations/CaptureDisplay.h"
#include "operations/Calibrate.h"
#include "operations/Combine.h"
#include "operations/CropPad.h"
#include "operations/Merge.h"
#include "operations/Preprocess.h"
#include "operations/RotateFlip.h"
#include "operations/Split.h"

void AddImageOperationWorkers(tOpnThreadProcTable& table)
{
    table[OpnCalibrate] = &CalibrateProc;
    table[OpnCombine] = &CombineProc;
    table[OpnMerge] = &MergeProc;
    table[OpnSplit] = &SplitProc;
    table[OpnCropPad] = &CropPadProc;
    table[OpnSplitRaw] = &SplitRawProc;
    table[OpnPreprocess] = &PreprocessProc;
    table[OpnRotateFlip] = &RotateFlipProc;
    table[OpnCaptureDisplay] = &CaptureDisplayProc;
}
