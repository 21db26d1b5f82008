#include "app/ui/AppLaunch.h"

// The image operations with a result image or a generated command sequence:
// their queue records, start callbacks and done messages, and the earlier
// results the operation history holds.

void CAppLaunch::QueueResultOperation(tLaunchRec& rec) { RefuseRequest(rec); }

bool CAppLaunch::OnOperationMessage(CAppLaunchDoc&, const tWorkerPayload&) { return false; }

std::vector<ILaunchDoc*> CAppLaunch::CalibrateResults(ILaunchDoc&, ILaunchDoc&, int, bool, const tGroupRect&)
{
    return {};
}
std::vector<ILaunchDoc*> CAppLaunch::CombineResults(const std::vector<ILaunchDoc*>&, const tLaunchParms&,
                                                    const tGroupRect&)
{
    return {};
}
std::vector<ILaunchDoc*> CAppLaunch::MergeResults(const std::vector<ILaunchDoc*>&, const tLaunchParms&,
                                                  const tGroupRect&)
{
    return {};
}
std::vector<ILaunchDoc*> CAppLaunch::CropPadResults(ILaunchDoc&, const tGroupRect&) { return {}; }
std::vector<ILaunchDoc*> CAppLaunch::CaptureResults(ILaunchDoc&, const tCaptureParms&, const tGroupRect&)
{
    return {};
}
bool CAppLaunch::IsDerivedFrom(ILaunchDoc&, ILaunchDoc&) { return false; }
