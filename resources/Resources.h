#pragma once

// Makes the embedded dialogs and menus available to wxXmlResource. Called
// once on the GUI thread before the first window is loaded; later calls do
// nothing.
void LoadProgramResources();

#include <wx/bmpbndl.h>

// The program's icon (its SVG picture) at any size.
wxBitmapBundle ProgramIcon();
