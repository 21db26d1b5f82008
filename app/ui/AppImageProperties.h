#pragma once

#include "documents/dialogs/FileMenuModels.h"
#include "view/Details.h"

#include <string>
#include <vector>

class CQuenMarkDocModel;

// The fields of Image Properties for a document with an image: its name
// (the file's own document name first), path, group name (empty for none),
// size, origin in group coordinates, channels and bits, the pixel range
// once the levels are ready (from the raw histogram unless the view shows
// the raw image in colour), the memory of its pixels (with the compact
// copy's size once released), of its metrics and of its display cache,
// and the details text with its lineage.
tImageProperties MakeImageProperties(CQuenMarkDocModel& doc, const std::string& strGroup,
                                     const std::vector<tLineageRec>& lineage, bool bRawAsRGB);
