#pragma once

class CQuenMarkDoc;
class IViewHost;
class wxWindow;

// The program's image view of a document, made inside the document's frame
// (its tab of the main window). A frame that has not been laid out yet is
// a few pixels wide: it is given the main window's client area first and
// the view the frame's client area, so that the first fit of the zoom sees
// the real area and the scroll bars are never squeezed below their size.
wxWindow* MakeImageView(wxWindow* pFrame, IViewHost& host, CQuenMarkDoc& doc);

// The document changed: the view redraws; bFirst, the first time its image
// is there, it also fits its zoom and sets its mode and title.
void UpdateImageView(wxWindow* pCanvas, bool bFirst);
