#include "app/ui/AppLaunch.h"

// Register's chain in the program: the registration map of each source
// onto its reference group and the Register request with its result image.
// Locate Stars, the chain's first links, is queued by AppLaunch.cpp.

void CAppLaunch::QueueRegistration(tLaunchRec& rec) { RefuseRequest(rec); }

bool CAppLaunch::OnRegistrationMessage(CAppLaunchDoc&, const tWorkerPayload&) { return false; }

bool CAppLaunch::RegisterDone(ILaunchDoc&, int) { return false; }
