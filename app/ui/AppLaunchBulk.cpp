#include "app/ui/AppLaunch.h"

// The group and folder operations: group Calibrate and Crop/Pad, and the
// folder Register, Preprocess and Apply Mask. Their workers generate a
// command sequence that the script thread then runs.

void CAppLaunch::QueueBulkOperation(tLaunchRec& rec) { RefuseRequest(rec); }

bool CAppLaunch::OnBulkMessage(CAppLaunchDoc&, const tWorkerPayload&) { return false; }
