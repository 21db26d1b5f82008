/*
 * Routes menu clicks and update events to the active document's view, to the launches or to a
 * dialog. Two tables pair resource names with commands, and the binding loops, the id lookups and
 * the list of view commands read them, so an item's name and its command stay together in one row.
 * The handlers hold no document: they ask the host for the active one at every event, so a switch
 * or a close between two events needs no rebinding. The click handlers repeat the test that
 * enables their item, except for the view commands, which the view itself may refuse.
 */
#include "app/ui/AppMenus.h"

#include "app/ui/AppImageProperties.h"
#include "app/ui/AppLaunch.h"
#include "documents/DocServices.h"
#include "documents/dialogs/DocRawParmsTarget.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "documents/ui/dialogs/FileMenuDlgs.h"
#include "imagedata/ImageData.h"
#include "imagefiles/ui/RawParmsDlg.h"
#include "view/ui/ImageView.h"

#include <wx/event.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

namespace {

// The Operations menu's items (resources/xrc/MainMenu.xrc) in menu order.
struct tOpnMenuItem {
    // The item's name in the menu resource, matched by exact spelling. XRCID gives an unknown name
    // a fresh id, so a misspelled row compiles and runs but its handlers are not reached from the
    // menu.
    const char* pszId;
    tOpnCommand cmd;
};
constexpr tOpnMenuItem kOpnMenu[] = {
    {"ID_OPN_REGISTER", CmdRegister},
    {"ID_OPN_LOCATE_STARS", CmdLocateStars},
    {"ID_OPN_COMBINE", CmdCombine},
    {"ID_OPN_MERGE_RGB", CmdMergeToRGB},
    {"ID_OPN_SPLIT_COLOR", CmdSplitByColor},
    {"ID_OPN_CALIBRATE", CmdCalibrate},
    {"ID_OPN_CROP_PAD", CmdCropPad},
    {"ID_OPN_PREPROCESS", CmdPreprocess},
    {"ID_OPN_CAPTURE_DISPLAY", CmdCaptureDisplay},
    {"ID_OPN_ROTATE_FLIP", CmdRotateFlip},
    {"ID_OPN_MASK_DIRECTORY", CmdApplyMaskToDirectory},
};
// Compares the counts alone: a missing row stops the build, while a command entered twice in place
// of another one does not.
static_assert(std::size(kOpnMenu) == std::size(kOpnCommands));

// The view commands of the main menu's Image menu, in menu order. The
// tools (zoom and cropping-mask cursors) and group coordinates stay the
// application's own items of the View menu.
struct tViewMenuItem {
    const char* pszId;
    tViewCommand cmd;
};
constexpr tViewMenuItem kViewMenu[] = {
    {"ID_IMG_NORMAL", CmdViewNormal},
    {"ID_IMG_STARS_ONLY", CmdViewStarsOnly},
    {"ID_IMG_BACKGROUND_ONLY", CmdViewBackgroundOnly},
    {"ID_IMG_MULTIPLE", CmdViewMultiple},
    {"ID_IMG_DIFFERENCE", CmdViewDifference},
    {"ID_IMG_CYCLE_FORWARD", CmdCycleRefForward},
    {"ID_IMG_CYCLE_BACKWARD", CmdCycleRefBackward},
    {"ID_IMG_CHANNELS_ALL", CmdChannelsAll},
    {"ID_IMG_CHANNELS_RED", CmdChannelsRed},
    {"ID_IMG_CHANNELS_GREEN", CmdChannelsGreen},
    {"ID_IMG_CHANNELS_BLUE", CmdChannelsBlue},
    {"ID_IMG_CHANNELS_RED_GREEN", CmdChannelsRedGreen},
    {"ID_IMG_CHANNELS_RED_BLUE", CmdChannelsRedBlue},
    {"ID_IMG_CHANNELS_GREEN_BLUE", CmdChannelsGreenBlue},
    {"ID_IMG_ZOOM_IN", CmdZoomIn},
    {"ID_IMG_ZOOM_OUT", CmdZoomOut},
    {"ID_IMG_ZOOM_DOUBLE", CmdZoomDouble},
    {"ID_IMG_ZOOM_HALF", CmdZoomHalf},
    {"ID_IMG_ZOOM_FACTOR", CmdZoomFactor},
    {"ID_IMG_RESIZE_TO_FIT", CmdResizeToFit},
    {"ID_IMG_CANCEL_MASK", CmdCancelMask},
    {"ID_IMG_DISPLAY_CONTROL", CmdDisplayControl},
    {"ID_IMG_DISPLAY_DETAILS", CmdDisplayDetails},
    {"ID_IMG_RAW_AS_RGB", CmdDisplayRawAsRGB},
    {"ID_IMG_USE_DISPLAY_CACHE", CmdUseDisplayCache},
};

// The view's check items: those the view ticks.
bool IsCheckCommand(tViewCommand cmd)
{
    // wxWidgets accepts Check just for checkable menu items, so a command listed here needs a
    // checkable item in the menu resource. Others fall to the default and get no tick call, the
    // channel choices among them.
    switch (cmd) {
    case CmdViewNormal:
    case CmdViewStarsOnly:
    case CmdViewBackgroundOnly:
    case CmdViewMultiple:
    case CmdViewDifference:
    case CmdDisplayRawAsRGB:
    case CmdUseDisplayCache:
        return true;
    default:
        return false;
    }
}

// Raw Parameters runs while no operation or script uses the image and the
// view shows the raw image in colour.
bool CanEditRawParms(const CQuenMarkView* pView)
{
    if (pView == nullptr)
        return false;
    const tKeyState s = pView->KeyState();
    return s.bRaw && pView->RawAsRGB() && !s.bOpnRunning && !s.bScriptRunning;
}

// Runs the modal dialog on the document's image. The dialog previews through the target, so the
// image itself may hold other values when it closes; what changed is found by comparing with
// copies taken before, not from the dialog's return code.
void EditRawParms(IAppMenuHost& host, CQuenMarkDoc& doc)
{
    CQuenMarkDocModel& m = doc.Model();
    CImageData* pImage = m.m_pImageData.get();
    if (pImage == nullptr)
        return;
    // The preview changes the pattern and multipliers a cache pass reads:
    // the pass is stopped and waited for, and none starts while the dialog
    // is open.
    host.SetDisplayDialogOpen(true);
    // The flag is set before the stop, so that no new pass can slip in between the two. The
    // argument true makes the call wait until the running pass has ended.
    host.StopDisplayCachePass(true);
    // Copies, not references: the preview writes to the same description, and the comparison after
    // the dialog needs the values from before it.
    const int nPattern = pImage->m_Desc.m_nBayerPattern;
    const std::array<double, 3> mult{pImage->m_Desc.m_dMult[0], pImage->m_Desc.m_dMult[1], pImage->m_Desc.m_dMult[2]};
    {
        // The target is declared before the dialog that gets its address, so the block's end
        // destroys the dialog first. The block also ends both before the values are compared
        // below, so that the comparison sees the final state.
        CDocRawParmsTarget target(m);
        const tDocRawParmsStart start = DocRawParmsStart(m, host.Settings());
        CRAWParmsDlg::tSetup setup;
        setup.nPattern = start.nPattern;
        setup.mult = start.mult;
        setup.pTarget = &target;
        setup.bFITSBayerDocument = start.bFITSBayerDocument;
        setup.nativeMult = start.nativeMult;
        setup.nDefaultPattern = start.nDefaultPattern;
        setup.defaultMult = start.defaultMult;
        CRAWParmsDlg dlg(host.DialogParent(), setup);
        dlg.ShowModal();
    }
    // Stars found and registrations made with other colours no longer hold.
    const CImageDesc& desc = pImage->m_Desc;
    // Exact comparison of the doubles is intended to catch the smallest change. With multipliers
    // 2.0, 1.0, 1.5 at the start, a preview of 2.1 that is put back to 2.0 clears nothing, while
    // keeping 2.1 clears the stars, the registration and the mask.
    if (desc.m_nBayerPattern != nPattern || desc.m_dMult[0] != mult[0] || desc.m_dMult[1] != mult[1] ||
        desc.m_dMult[2] != mult[2]) {
        m.ClearStars();
        m.ClearRegistration();
        // The mask's pixels and its flag go together; leaving the flag set would announce a mask
        // of size 0 by 0.
        pImage->m_StarsMask.InitEmpty(0, 0);
        pImage->m_bHasStarsMask = false;
    }
    host.SetDisplayDialogOpen(false);
}

// Stricter than equal size: bit depth and Bayer pattern must match too, so a raw image and a
// colour image of the same width and height differ. Colour multipliers and origin are not
// compared.
bool SameGeometry(const CImageDesc& a, const CImageDesc& b)
{
    return a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight && a.m_nChannels == b.m_nChannels &&
           a.m_nBits == b.m_nBits && a.m_nBayerPattern == b.m_nBayerPattern;
}

}  // namespace

bool CropMaskIsWhole(const CImageData& image)
{
    if (!image.m_pMx)
        return true;
    const tImageRect& rc = image.m_pMx->m_CropMask.m_rcBounds;
    // The rectangle lists first row, first column, end row and end column, with the ends
    // exclusive. For an image 1000 rows high and 1500 columns wide, {0, 0, 1000, 1500} is whole
    // and {0, 0, 1000, 1499} is not.
    return rc.IsEmpty() || rc == tImageRect{0, 0, image.m_Desc.m_nHeight, image.m_Desc.m_nWidth};
}

CQuenMarkView* ViewOfDocument(CQuenMarkDoc& doc)
{
    // Looks at the first view alone. A document without views, a view of another class and a
    // canvas of another class all end as null, because dynamic_cast passes null through; callers
    // must test the result.
    auto* pView = dynamic_cast<CImageDocView*>(doc.GetFirstView());
    return pView ? dynamic_cast<CQuenMarkView*>(pView->Canvas()) : nullptr;
}

int OpnCommandMenuId(tOpnCommand cmd)
{
    for (const tOpnMenuItem& item : kOpnMenu)
        if (item.cmd == cmd)
            return XRCID(item.pszId);
    return wxID_NONE;
}

int RawParametersMenuId()
{
    return XRCID("ID_IMG_RAW_PARAMETERS");
}
int ImagePropertiesMenuId()
{
    return XRCID("ID_IMG_PROPERTIES");
}

bool RunToolInActiveView(IAppMenuHost& host, tViewCommand cmd)
{
    CQuenMarkDoc* pDoc = host.ActiveDocument();
    CQuenMarkView* pView = pDoc ? ViewOfDocument(*pDoc) : nullptr;
    if (pView == nullptr)
        return false;
    // The view decides, refusal included.
    pView->RunCommand(cmd);
    // True means that a view was there to take the command, not that it carried it out.
    return true;
}

int ViewCommandMenuId(tViewCommand cmd)
{
    for (const tViewMenuItem& item : kViewMenu)
        if (item.cmd == cmd)
            return XRCID(item.pszId);
    return wxID_NONE;
}

std::vector<tViewCommand> MainMenuViewCommands()
{
    std::vector<tViewCommand> cmds;
    for (const tViewMenuItem& item : kViewMenu)
        cmds.push_back(item.cmd);
    return cmds;
}

// Writes the group, mask and view part of s and leaves its other fields as the caller set them.
// Without an image object, auto-scale, reverse and gamma also keep the caller's values, so s
// should come in initialised.
void FillViewCmdState(tViewCmdState& s, CQuenMarkDoc& doc, const std::vector<CQuenMarkDoc*>& openDocs,
                      const IImagesArray& images)
{
    const CQuenMarkDocModel& m = doc.Model();
    const CImageData* pImage = m.m_pImageData.get();
    const int nGroup = images.GroupOf(m.m_nImageIndex);
    s.bOtherGroupImages = s.bOtherSameGeometry = false;
    for (CQuenMarkDoc* pOther : openDocs) {
        if (pOther == &doc || !pOther->Model().m_bImageLoaded)
            continue;
        const CQuenMarkDocModel& o = pOther->Model();
        // The test for a negative group comes first because ungrouped images share a negative
        // number: two images with group -1 would otherwise count as members of one group.
        if (nGroup < 0 || images.GroupOf(o.m_nImageIndex) != nGroup)
            continue;
        s.bOtherGroupImages = true;
        // Reached for members of the same group alone, so bOtherSameGeometry implies
        // bOtherGroupImages. One matching image is enough; later ones that differ do not reset it.
        if (pImage && o.m_pImageData && SameGeometry(pImage->m_Desc, o.m_pImageData->m_Desc))
            s.bOtherSameGeometry = true;
    }
    s.bMaskWhole = pImage == nullptr || !pImage->m_pMx || CropMaskIsWhole(*pImage);
    if (pImage) {
        s.bAutoScale = pImage->m_bAutoScale != 0;
        s.bReverse = pImage->m_bReverse;
        s.bGamma = pImage->m_pMx && pImage->m_pMx->m_bGamma;
    }
    const CQuenMarkView* pView = ViewOfDocument(doc);
    s.bRawAsRGB = pView && pView->RawAsRGB();
}

// The handlers capture the host by reference and the command by value. The host must therefore
// outlive the frame's bindings, while the loop variable may go.
void BindOperationCommands(wxEvtHandler& frame, IAppMenuHost& host)
{
    for (const tOpnMenuItem& item : kOpnMenu) {
        const tOpnCommand cmd = item.cmd;
        frame.Bind(
            wxEVT_MENU,
            [&host, cmd](wxCommandEvent&) {
                CQuenMarkDoc* pDoc = host.ActiveDocument();
                CAppLaunch* pLaunch = host.Launch();
                // The accelerators reach here even while the item is disabled.
                if (pDoc == nullptr || pLaunch == nullptr || !pLaunch->CanRun(pDoc, cmd))
                    return;
                pLaunch->KeepOnly(host.OpenDocuments());
                pLaunch->RunCommand(*pDoc, cmd);
            },
            XRCID(item.pszId));
        frame.Bind(
            wxEVT_UPDATE_UI,
            [&host, cmd](wxUpdateUIEvent& event) {
                CQuenMarkDoc* pDoc = host.ActiveDocument();
                CAppLaunch* pLaunch = host.Launch();
                event.Enable(pLaunch != nullptr && pLaunch->CanRun(pDoc, cmd));
                if (cmd == CmdApplyMaskToDirectory) {
                    // With no document or no launches the state stays at its defaults, and the
                    // label follows the default of bMaskWhole. The text is set at every update
                    // because the mask can change while the same document stays active.
                    tViewCmdState s;
                    if (pDoc != nullptr && pLaunch != nullptr)
                        s = pLaunch->CommandState(*pDoc);
                    event.SetText(MaskCommandText(s.bMaskWhole));
                }
            },
            XRCID(item.pszId));
    }
}

void BindViewCommands(wxEvtHandler& frame, IAppMenuHost& host)
{
    for (const tViewCommand cmd : MainMenuViewCommands()) {
        // The commands come from the same table that the lookup searches, so an id is found for
        // every one and wxID_NONE cannot be bound here.
        const int nId = ViewCommandMenuId(cmd);
        frame.Bind(
            wxEVT_MENU,
            [&host, cmd](wxCommandEvent&) {
                if (CQuenMarkDoc* pDoc = host.ActiveDocument())
                    if (CQuenMarkView* pView = ViewOfDocument(*pDoc))
                        pView->RunCommand(cmd);
            },
            nId);
        frame.Bind(
            wxEVT_UPDATE_UI,
            [&host, cmd](wxUpdateUIEvent& event) {
                CQuenMarkDoc* pDoc = host.ActiveDocument();
                const CQuenMarkView* pView = pDoc ? ViewOfDocument(*pDoc) : nullptr;
                event.Enable(pView != nullptr && pView->IsCommandEnabled(cmd));
                if (IsCheckCommand(cmd))
                    event.Check(pView != nullptr && pView->IsCommandTicked(cmd));
            },
            nId);
    }
    frame.Bind(
        wxEVT_MENU,
        [&host](wxCommandEvent&) {
            CQuenMarkDoc* pDoc = host.ActiveDocument();
            if (pDoc == nullptr || !pDoc->Model().m_pImageData)
                return;
            const CQuenMarkView* pView = ViewOfDocument(*pDoc);
            // The properties are built before the dialog opens, so it shows the image as it was at
            // the click. A document without an image view is described as if raw-as-RGB were on.
            CPropertiesDlg dlg(host.DialogParent(),
                               MakeImageProperties(pDoc->Model(), host.GroupName(*pDoc), host.Lineage(*pDoc),
                                                   !pView || pView->RawAsRGB()));
            // The handler does not skip the event, so Help is fully handled here and the dialog
            // stays open.
            dlg.Bind(
                wxEVT_BUTTON, [&host](wxCommandEvent&) { host.ShowHelp("img_properties"); }, wxID_HELP);
            dlg.ShowModal();
        },
        ImagePropertiesMenuId());
    frame.Bind(
        wxEVT_UPDATE_UI,
        [&host](wxUpdateUIEvent& event) {
            CQuenMarkDoc* pDoc = host.ActiveDocument();
            event.Enable(pDoc != nullptr && pDoc->Model().m_pImageData);
        },
        ImagePropertiesMenuId());
    frame.Bind(
        wxEVT_MENU,
        [&host](wxCommandEvent&) {
            CQuenMarkDoc* pDoc = host.ActiveDocument();
            // Tests again at the click, since an operation or a script may have started after the
            // last update event.
            if (pDoc != nullptr && CanEditRawParms(ViewOfDocument(*pDoc)))
                EditRawParms(host, *pDoc);
        },
        RawParametersMenuId());
    frame.Bind(
        wxEVT_UPDATE_UI,
        [&host](wxUpdateUIEvent& event) {
            CQuenMarkDoc* pDoc = host.ActiveDocument();
            event.Enable(pDoc != nullptr && CanEditRawParms(ViewOfDocument(*pDoc)));
        },
        RawParametersMenuId());
}
