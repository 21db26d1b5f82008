#pragma once

#include "documents/OpnParms.h"
#include "imagedata/ImageDesc.h"
#include "operations/launch/Launch.h"

// Turning a launch's request into the records the operation queue takes.

// Writes the launch's parameters into the fields that the operation's
// worker reads; out starts as the program's defaults when the request asks
// for a copy of them, else default-constructed.
void FillOpnParms(tOpnType type, int nValue, const tLaunchParms& in, COpnParms& out);

// The result description: a copy of the source's description (desc on
// entry) placed and sized by the request.
void FillResultDesc(const tLaunchResult& r, CImageDesc& desc);
