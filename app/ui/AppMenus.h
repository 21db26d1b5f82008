#pragma once

#include "operations/launch/Launch.h"
#include "view/Commands.h"

#include <vector>

class CAppLaunch;
class CQuenMarkDoc;
class CQuenMarkView;
class IImagesArray;
class wxEvtHandler;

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
// (all disabled with no active view).
void BindViewCommands(wxEvtHandler& frame, IAppMenuHost& host);

// The part of the Operations commands' state that the document's group,
// its cropping mask and its view give: other open images of the same group
// (and of the same geometry), the mask covering the whole image, and the
// view's raw-as-RGB, auto-scale, reverse video and gamma.
void FillViewCmdState(tViewCmdState& s, CQuenMarkDoc& doc, const std::vector<CQuenMarkDoc*>& openDocs,
                      const IImagesArray& images);
