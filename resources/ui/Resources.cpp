/*
 * Registers wxWidgets' XRC handlers and the embedded resources once, guarded by a static flag.
 */
#include "resources/Resources.h"

#include <wx/xrc/xmlres.h>

void QmInitEmbeddedXrc();

void LoadProgramResources()
{
    static bool bLoaded = false;
    if (bLoaded)
        return;
    wxXmlResource::Get()->InitAllHandlers();
    QmInitEmbeddedXrc();
    bLoaded = true;
}
