#pragma once

#include <string>
#include <vector>

class CQuenMarkDoc;
class CQuenMarkDocData;
class CQuenMarkView;
struct CSettingsRec;
class IImagesArray;
class IScriptState;
class IViewHost;
class wxWindow;

// The program's image view of a document, made inside the document's frame
// (its tab of the main window). A frame that has not been laid out yet is
// a few pixels wide: it is given the main window's client area first and
// the view the frame's client area, so that the first fit of the zoom sees
// the real area and the scroll bars are never squeezed below their size.
wxWindow* MakeImageView(wxWindow* pFrame, IViewHost& host, const IScriptState& script, CQuenMarkDoc& doc);

// The label of a document's tab: its title (the file name, or a result's
// name), followed by the file's folder when another open document has the
// same title, so that every tab says which image it holds.
std::string TabLabel(CQuenMarkDoc& doc, const std::vector<CQuenMarkDoc*>& docs);
// The other documents whose tabs bear the same title as the document's,
// whose labels depend on it.
std::vector<CQuenMarkDoc*> DocsSharingTabTitle(CQuenMarkDoc& doc, const std::vector<CQuenMarkDoc*>& docs);

// The document changed: the view redraws; bFirst, the first time its image
// is there, it also fits its zoom and sets its mode and title.
void UpdateImageView(wxWindow* pCanvas, bool bFirst);

// The other open documents an image view may take as partner (Multiple) or
// reference (Difference), as the collector finds them among the open
// documents (given in template order, then opening order): with
// bOverlapOnly those of the image's group that overlap it in group
// coordinates, most overlap first; otherwise every normal image and the
// calibration frames compatible with it (for a dark frame or flat field:
// the images it may be applied to, then the frames of its group). With
// bDataPresent only images whose pixels are in memory.
std::vector<CQuenMarkDocData*> ViewPartnerCandidates(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images,
                                                     CQuenMarkDocData& doc, bool bOverlapOnly, bool bDataPresent);

// The other open documents with image data of the document's group, in
// the collector's order (none when it has no group).
std::vector<CQuenMarkDocData*> ViewGroupDocuments(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images,
                                                  CQuenMarkDocData& doc);

// The mouse is over the view of from at a point in group coordinates: the
// views of the other open documents of its group show the group cursor
// there, the views of other groups none. Returns from's group, the group
// whose cursors are shown (-1 none).
int MoveGroupCursors(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images, CQuenMarkDocData& from,
                     int nGroupRow, int nGroupCol);

// The views of the open documents of a group (-1: of every group) show no
// group cursor.
void ClearGroupCursors(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images, int nGroup);

// The frames of the group's views (-1: of every group's) that are on
// screen contain the point (screen coordinates).
bool GroupFramesContain(const std::vector<CQuenMarkDoc*>& docs, const IImagesArray& images, int nGroup, int nScreenX,
                        int nScreenY);

// Preferences applied: every open image with an image object takes the
// display settings of the record for its kind of file and bit depth
// (levels by percentile, gamma, reverse video); an image whose display
// changed has its display cache emptied, and every view redraws. The
// display-cache pass must have been stopped and waited for.
void ApplyDisplayPreferences(const std::vector<CQuenMarkDoc*>& docs, const CSettingsRec& settings);
