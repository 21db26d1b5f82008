#pragma once

#include "control/OpnThreadParms.h"
#include "platform/OpnTypes.h"
#include "scripts/bulk/BulkHost.h"
#include "scripts/bulk/BulkRequests.h"

#include <cstddef>
#include <string>

// The workers of the group and directory operations. None of them touches
// pixels: each builds a command sequence of ordinary script commands and
// leaves it in the block's done message (tRunCommandsMsg), which the
// operation runner posts to the view that launched it; the view hands the
// sequence to the script thread. The message carries no sequence when there
// is nothing to run, and bCancelled when the operation was stopped or the
// user declined to go on.
//
// Each takes its request record from the block's data (the record type of
// its operation; a block without one ends the worker with nothing to run).
tOpnResult CalibrateGroupProc(tOpnThreadParms& parms, IBulkHost& host);
tOpnResult CropPadGroupProc(tOpnThreadParms& parms, IBulkHost& host);
tOpnResult RegisterDirProc(tOpnThreadParms& parms, IBulkHost& host);
tOpnResult PreprocessBulkProc(tOpnThreadParms& parms, IBulkHost& host);
tOpnResult MaskDirProc(tOpnThreadParms& parms, IBulkHost& host);

// Puts the five workers into the procedure table (entries OpnRegisterDir to
// OpnMaskDir). The host must outlive every worker started from the table.
void InstallBulkWorkers(tOpnThreadProcTable& table, IBulkHost& host);

// The question asked before a directory run of many files. Mask asks when
// it declares more than 50 identifiers (one per file and the reference),
// Register and Preprocess when they declare more than 100 (two per file and
// the reference or frame): all from 50 files on.
inline constexpr std::size_t kMaskAskAbove = 50;
inline constexpr std::size_t kRegisterAskAbove = 100;
