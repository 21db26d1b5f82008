#pragma once

#include "control/OpnThreadParms.h"

// Puts the image operations' workers (Calibrate, Combine, Merge to RGB,
// Split by Color, Crop/Pad, Preprocess, Rotate/Flip, Capture Display) into
// the table of worker procedures, beside the registration workers. Each
// takes the job its launch made (the operation's data) and reports through
// the worker block alone.
void AddImageOperationWorkers(tOpnThreadProcTable& table);
