#pragma once

#include "operations/launch/Launch.h"
#include "view/Commands.h"
#include "view/Details.h"

#include <string>
#include <vector>

class CAppLaunch;
class CImageData;
class CQuenMarkDoc;
class CQuenMarkView;
class IImagesArray;
class wxEvtHandler;
class wxWindow;
struct tCoreSettings;

// What the main menu's Operations and View commands need of the program:
// the active image, its view, the launches and the open documents.
class IAppMenuHost {
public:
    virtual ~IAppMenuHost() = default;
    // The active image document, or null.
    virtual CQuenMarkDoc* ActiveDocument() = 0;
    // The launches; null while there are none (the commands are disabled).
    virtual CAppLaunch* Launch() = 0;
    // Every open image document.
    virtual std::vector<CQuenMarkDoc*> OpenDocuments() = 0;
    // The settings in force (the raw parameters' defaults).
    virtual const tCoreSettings& Settings() = 0;
    // A display dialog is open: no display-cache pass starts meanwhile.
    virtual void SetDisplayDialogOpen(bool bOpen) = 0;
    virtual void StopDisplayCachePass(bool bWait) = 0;
    // The parent of the dialogs the menu commands show.
    virtual wxWindow* DialogParent() = 0;
    // What Image Properties shows of a document beyond the document: its
    // group's name (empty for none) and its lineage in the history.
    virtual std::string GroupName(CQuenMarkDoc& doc) = 0;
    virtual std::vector<tLineageRec> Lineage(CQuenMarkDoc& doc) = 0;
    // Opens the help book at a page.
    virtual void ShowHelp(const std::string& /*strPage*/) {}
};

// The image view that shows a document (its first view's canvas), or null.
CQuenMarkView* ViewOfDocument(CQuenMarkDoc& doc);

// The menu ids of the Operations commands and of the view commands in the
// main menu (wxID_NONE for a command the menu does not hold).
int OpnCommandMenuId(tOpnCommand cmd);
int ViewCommandMenuId(tViewCommand cmd);
// The view commands the main menu offers, in menu order.
std::vector<tViewCommand> MainMenuViewCommands();

// The eleven Operations commands on the frame: a click runs the command's
// launch on the active image, the update events enable each as the launches
// allow and relabel Apply/Clear Mask for the active image's cropping mask.
void BindOperationCommands(wxEvtHandler& frame, IAppMenuHost& host);

// The view commands on the frame: a click runs the command in the active
// image's view; the update events enable and tick each as that view does
// (all disabled with no active view). Raw Parameters, enabled for a raw
// image shown in colour while no operation or script runs, edits the
// active image's Bayer pattern and colour multipliers with a preview;
// when they changed, its stars, registration and stars mask are cleared.
void BindViewCommands(wxEvtHandler& frame, IAppMenuHost& host);
int RawParametersMenuId();
// Image Properties, enabled for an active image with an image object: the
// image's identity, size, memory use and lineage in a dialog.
int ImagePropertiesMenuId();

// The application's tool commands of the View menu (zoom and cropping-mask
// cursors, group coordinates) go to the active view when there is one, so
// that it updates its cursor and group cursor (it may refuse them): true
// then; false when there is no active view.
bool RunToolInActiveView(IAppMenuHost& host, tViewCommand cmd);

// The cropping mask of an image covers all of it (a mask not set up yet,
// without bounds, counts as whole).
bool CropMaskIsWhole(const CImageData& image);

// The part of the Operations commands' state that the document's group,
// its cropping mask and its view give: other open images of the same group
// (and of the same geometry), the mask covering the whole image, and the
// view's raw-as-RGB, auto-scale, reverse video and gamma.
void FillViewCmdState(tViewCmdState& s, CQuenMarkDoc& doc, const std::vector<CQuenMarkDoc*>& openDocs,
                      const IImagesArray& images);
