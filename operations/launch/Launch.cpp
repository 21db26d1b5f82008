/*
 * Turns a menu command or a script code into queued work. A table picks the launch, which takes
 * its answers from the script's parameters or from a dialog, checks them, loads the image data,
 * marks the images as in operation, queues one or more entries and starts the queue's head.
 * Refusals come before the marks are set, so an early return leaves no image marked by that
 * launch. A script waits for its operation, so a refusal has to resume it with ContinueScript;
 * EnsureData, RefuseEmpty and AskRedo do that themselves, and their callers just return.
 */
#include "operations/launch/Launch.h"

#include "platform/AppSeam.h"
#include "platform/OpnTable.h"

#include <algorithm>
#include <utility>

namespace {

// AppMessageBox flags of the launches.
constexpr unsigned kAskRedo = 0x124;       // Yes/No, question, shown in sequences
constexpr unsigned kNotice = 0x130;        // exclamation, shown in sequences
constexpr unsigned kOkCancel = 0x131;      // the same with OK and Cancel
constexpr unsigned kPolicyWarn = 0x1030;   // exclamation, by the box policy
constexpr unsigned kAskPolicyNo = 0x3024;  // Yes/No by the policy, unattended No
constexpr unsigned kYesNoCancel = 0x123;

const char* const kReload = "Unable to reload image data";

// Whatever is not a normal image counts as a calibration frame here, so a new image type would
// fall on this side.
bool IsCalibrationFrame(const ILaunchDoc& d)
{
    return d.ImageType() != LImgNormal;
}

}  // namespace

// Builds the common message form: "Image", "M31" and "Text" give "Image: M31", an empty line, then
// "Text".
std::string ImageLine(const char* szLabel, const std::string& strName, const char* szText)
{
    return std::string(szLabel) + ": " + strName + "\n\n" + szText;
}

// In each label the ampersand marks the menu's access key, and the part after the tab is the
// shortcut as shown to the user. The entries cover the same commands as kLaunchers, so a new
// command needs a row in both tables and a larger array size.
const tOpnCommandInfo kOpnCommands[11] = {
    {CmdRegister, "&Register\tF2"},
    {CmdLocateStars, "Locate &Stars\tF3"},
    {CmdCombine, "&Combine\tF4"},
    {CmdMergeToRGB, "Mer&ge to RGB\tF5"},
    {CmdSplitByColor, "Spli&t by Color\tF6"},
    {CmdCalibrate, "C&alibrate\tF7"},
    {CmdCropPad, "Crop/&Pad\tF8"},
    {CmdPreprocess, "Pr&eprocess\tShift+F2"},
    {CmdCaptureDisplay, "Capture &Display\tShift+F10"},
    {CmdRotateFlip, "Rotate/Fl&ip\tShift+F4"},
    {CmdApplyMaskToDirectory, "&Apply Mask to Directory Images...\tShift+F3"},
};

const char* MaskCommandText(bool bMaskWhole)
{
    return bMaskWhole ? "Clear Mas&k from Directory Images...\tShift+F3"
                      : "Apply Mas&k to Directory Images...\tShift+F3";
}

namespace {

// The launch of each operation that a menu command or a script starts.
struct tLauncher {
    tOpnType type;
    tOpnCommand cmd;
    void (COpnLauncher::*launch)();
};
// Both ways in, OnCommand by cmd and OnScriptOpn by type, search this table, so an operation
// without a row can't be started from outside. Forms such as the raw split, group Calibrate or
// directory Register have no row: a launch listed here picks them from the answers or the image.
constexpr tLauncher kLaunchers[] = {
    {OpnRegister, CmdRegister, &COpnLauncher::DoRegister},
    {OpnLocateStars, CmdLocateStars, &COpnLauncher::DoLocateStars},
    {OpnCombine, CmdCombine, &COpnLauncher::DoCombine},
    {OpnMerge, CmdMergeToRGB, &COpnLauncher::DoMergeToRGB},
    {OpnSplit, CmdSplitByColor, &COpnLauncher::DoSplit},
    {OpnCalibrate, CmdCalibrate, &COpnLauncher::DoCalibrate},
    {OpnCropPad, CmdCropPad, &COpnLauncher::DoCropPad},
    {OpnPreprocess, CmdPreprocess, &COpnLauncher::DoPreprocess},
    {OpnCaptureDisplay, CmdCaptureDisplay, &COpnLauncher::DoCaptureDisplay},
    {OpnRotateFlip, CmdRotateFlip, &COpnLauncher::DoRotateFlip},
    {OpnMaskDir, CmdApplyMaskToDirectory, &COpnLauncher::DoApplyMaskToDirectory},
};

const tLauncher* LauncherOf(tOpnCommand cmd)
{
    for (const tLauncher& l : kLaunchers)
        if (l.cmd == cmd)
            return &l;
    return nullptr;
}

}  // namespace

// Tests run from general to special: an unknown command or a blocked view, then the kind of image
// from the operation's table entry, then the needs of the single command. The launches check again
// what matters to them, since a script reaches them without passing here.
bool OpnCommandEnabled(tOpnCommand cmd, const tViewCmdState& s)
{
    const tLauncher* pLauncher = LauncherOf(cmd);
    if (pLauncher == nullptr || s.bBlocked)
        return false;
    // The kind of image the operation works on.
    const bool bNormal = s.nImageType == LImgNormal;
    const tOpnDesc& opn = OpnDesc(pLauncher->type);
    if ((opn.bNeedsNormalImage && !bNormal) || (opn.bNeedsCalibrationFrame && bNormal))
        return false;
    // What else it needs of the group and the view.
    switch (cmd) {
    case CmdCalibrate:
        return s.bOtherGroupImages;
    case CmdCaptureDisplay:
        // A Bayer image has something to capture once it is shown as RGB. Other images need at
        // least one display change in force: auto scale, reverse or gamma.
        return s.bBayer ? s.bRawAsRGB : (s.bAutoScale || s.bReverse || s.bGamma);
    case CmdCombine:
        // Calibration frames have to match in geometry to be combined, the same rule by which
        // DoCombine thins out its candidates.
        return bNormal ? s.bOtherGroupImages : s.bOtherSameGeometry;
    case CmdCropPad:
        // Refused in one case: the mask is whole and the group holds no other image. Either
        // condition alone leaves the command enabled.
        return !(s.bMaskWhole && !s.bOtherGroupImages);
    case CmdSplitByColor:
        // The two halves match the two branches of DoSplit: three channels for the split by
        // colour, Bayer for the raw split.
        return s.nChannels == 3 || s.bBayer;
    case CmdMergeToRGB:
        // Also alone in its group: the launch then says what Merge needs.
    case CmdLocateStars:
    case CmdRegister:
    case CmdRotateFlip:
    case CmdApplyMaskToDirectory:
    case CmdPreprocess:
        break;
    }
    return true;
}

// ---------------------------------------------------------------- common steps

void COpnLauncher::OnCommand(tOpnCommand cmd)
{
    // A command without a row is ignored silently.
    if (const tLauncher* pLauncher = LauncherOf(cmd))
        (this->*pLauncher->launch)();
}

// True means that a launch was called, not that an operation was queued. A launch that refuses
// resumes the script itself, so the caller must not treat true as success. False means that the
// code is unknown or its type has no launcher, and nothing has run.
bool COpnLauncher::OnScriptOpn(int nCode)
{
    const tOpnDesc* pOpn = OpnByScriptCode(nCode);
    if (pOpn == nullptr)
        return false;
    for (const tLauncher& l : kLaunchers)
        if (l.type == pOpn->type) {
            (this->*l.launch)();
            return true;
        }
    return false;
}

void COpnLauncher::DoSplit()
{
    m_Doc.IsBayer() ? DoSplitRaw() : DoSplitByColor();
}

// On false the user has been told and ContinueScript has been called, so the caller returns at
// once and does not resume the script a second time.
bool COpnLauncher::EnsureData(ILaunchDoc& doc, const std::string& strText, const char* szCaption)
{
    if (doc.EnsureImageData())
        return true;
    m_Host.AppMessageBox(strText, szCaption, kPolicyWarn);
    m_Host.ContinueScript();
    return false;
}

// The sense is reversed from EnsureData: true means refused, with the message shown and the script
// resumed. A height or width below 1 counts as empty, negative values included, which an
// intersection of images that don't overlap may give.
bool COpnLauncher::RefuseEmpty(const tGroupRect& rect, const char* szCaption)
{
    if (rect.nHeight >= 1 && rect.nWidth >= 1)
        return false;
    m_Host.AppMessageBox(ImageLine("Image", m_Doc.Name(), "Target dimensions specify an empty image"), szCaption,
                         kPolicyWarn);
    m_Host.ContinueScript();
    return true;
}

// Asks once for each earlier result and stops at the first answer other than Yes, bringing that
// result to the front. Two earlier results therefore need two Yes answers, and an empty list
// passes without a question.
bool COpnLauncher::AskRedo(const std::vector<ILaunchDoc*>& results, const std::string& strText, const char* szCaption)
{
    for (ILaunchDoc* pResult : results) {
        if (m_Host.AppMessageBox(strText, szCaption, kAskRedo) != MbIdYes) {
            pResult->BringImageToFront();
            m_Host.ContinueScript();
            return false;
        }
    }
    return true;
}

// Adds an entry without starting it, which lets Register build a chain before ProcessOperationHead
// is called. The result is left out for operations that make no image themselves, such as Locate
// Stars, or that work on a whole group or folder.
void COpnLauncher::Queue(tOpnType type, ILaunchDoc* pDoc, std::optional<tLaunchResult> result, tLaunchData data)
{
    m_Host.QueueOperation({type, pDoc, std::move(result), std::move(data)});
}

// ---------------------------------------------------------------- Calibrate

void COpnLauncher::DoCalibrate()
{
    tCalibrateAnswer a;
    a.bMultiple = m_Host.RegisterViewSetting() == 0;
    const bool bScript = Script();
    if (bScript) {
        // An operand is the reference for this one image (selection 0). Without one, this image
        // becomes the reference for its group (selection 1).
        if (m_pCmd->OperandCount() > 0) {
            a.nSelection = 0;
            a.pReference = m_pCmd->PopOperandDoc();
        } else {
            a.nSelection = 1;
            a.pReference = &m_Doc;
        }
        // Popping consumes the parameters, so the order of these two lines is the order of the
        // script's arguments: close first, then linear. A missing parameter counts as 0.
        a.bClose = m_pCmd->PopParam().value_or(0) != 0;
        a.bLinear = m_pCmd->PopParam().value_or(0) != 0;
    } else if (!m_Dialogs.Calibrate(m_Doc, a)) {
        return;
    }
    // "Just this image" with nothing to calibrate against: the dialog does
    // not confirm it, and a launch without a reference queues nothing.
    if (!a.pReference) {
        if (bScript)
            m_Host.ContinueScript();
        return;
    }

    // The group form queues a single entry and leaves here, so the redo questions, data loads and
    // marks below apply to one image alone.
    if (a.nSelection == 1) {
        if (a.bSuppress)
            m_Host.SetBoxPolicy(0);
        Queue(OpnCalibrateGroup, &m_Doc, std::nullopt, tCalibrateGroupData{a.pReference, a.bClose, a.bLinear});
        m_Host.ProcessOperationHead();
        return;
    }

    // One text serves two questions: whether this image is itself calibrated already, and whether
    // an earlier result of the same calibration exists.
    const std::string strRedo =
        ImageLine("Image", m_Doc.Name(), "This Calibrate operation has already been done. Redo?");
    if (m_Doc.IsCalibrated() && !bScript && m_Host.AppMessageBox(strRedo, "Calibrate", kAskRedo) != MbIdYes) {
        m_Host.ContinueScript();
        return;
    }
    m_Host.SetResultInMultiple(a.bMultiple);
    const tGroupRect box = m_Doc.DataRect();
    // Read once, so that the history search and the recorded parameters can't differ.
    const int nInterp = m_Host.InterpolationSetting();
    if (!bScript &&
        !AskRedo(m_History.CalibrateResults(m_Doc, *a.pReference, nInterp, a.bLinear, box), strRedo, "Calibrate"))
        return;
    // The source is loaded first, and if that fails the reference is not tried, so there is one
    // message at most. Both loads come before the marks below, which would otherwise stay set
    // after a refusal.
    if (!EnsureData(m_Doc, ImageLine("Source image", m_Doc.Name(), kReload), "Calibrate") ||
        !EnsureData(*a.pReference, ImageLine("Reference image", a.pReference->Name(), kReload), "Calibrate"))
        return;

    m_Host.SetOpnStatus("Calibrating image...");
    m_Doc.Marks().bInOperation = true;
    a.pReference->Marks().bInOperation = true;
    m_Doc.Marks().bCloseAfterOpn = a.bClose;

    tLaunchParms parms;
    parms.nInterpolation = nInterp;
    parms.bLinear = a.bLinear;
    parms.bSourceBayer = m_Doc.IsBayer();
    tLaunchResult r;
    r.nValue = m_Doc.GroupId();
    r.pSource = &m_Doc;
    r.pSecond = a.pReference;
    r.rect = box;
    r.bNoBayer = true;
    r.parms = parms;
    Queue(OpnCalibrate, &m_Doc, std::move(r));
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Capture Display

void COpnLauncher::DoCaptureDisplay()
{
    // Nothing to capture: the script command checked this already, but a
    // script that still gets here goes on.
    if (!m_Doc.EnsureImageData() || !m_Doc.DisplayTransforms()) {
        if (m_Script.IsScriptRunning())
            m_Host.ContinueScript();
        return;
    }
    // Works on a copy and sets unused values to neutral ones. Two captures that differ only in,
    // say, a gamma that is switched off then carry the same parameters, which the history search
    // below relies on.
    tCaptureParms cap = m_Doc.CaptureParms();
    // Only the values that take part are recorded.
    if (!cap.bAutoScale)
        cap.dSaturation = cap.dBackground = 0;
    // A gamma of 1 leaves values unchanged.
    if (!cap.bGamma)
        cap.dGamma = 1.0;
    // A negative pattern means that the colour multipliers play no part, and 1 is neutral in a
    // product.
    if (cap.nPattern < 0)
        cap.multipliers[0] = cap.multipliers[1] = cap.multipliers[2] = 1;
    m_Host.SetResultInMultiple(false);
    m_Host.SetOpnStatus("Capturing current image display...");
    const tGroupRect box = m_Doc.DataRect();
    // A script may repeat a capture. From the menu a repeat is refused outright, with no redo
    // offered, and the first earlier result is shown instead.
    if (!Script()) {
        const auto results = m_History.CaptureResults(m_Doc, cap, box);
        if (!results.empty()) {
            m_Host.AppMessageBox(
                ImageLine("Image", m_Doc.Name(), "This Capture Display operation has already been done."),
                "Capture Display", kNotice);
            results.front()->BringImageToFront();
            return;
        }
    }
    // The document gets the neutral values as well, not those it supplied above.
    m_Doc.StoreCaptureParms(cap);
    m_Doc.Marks().bInOperation = true;
    tLaunchParms parms;
    parms.capture = cap;
    tLaunchResult r;
    r.nValue = m_Doc.GroupId();
    r.pSource = &m_Doc;
    r.rect = box;
    // A Bayer image has its own channel count in the file but shows three colours when displayed
    // as RGB, and the capture follows the display.
    r.nChannels = m_Doc.IsBayer() && m_Doc.RawAsRGB() ? 3 : m_Doc.Channels();
    // Eight bits hold 0 to 255, so the depth and the maximum value have to change together.
    r.nBits = 8;
    r.nMaxValue = 255;
    r.bNoBayer = true;
    r.parms = parms;
    Queue(OpnCaptureDisplay, &m_Doc, std::move(r));
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Locate Stars

void COpnLauncher::DoLocateStars()
{
    // The script's parameter is popped only when stars exist already; it then takes the place of
    // the user's answer, with a missing one counting as No.
    if (m_Doc.HasStars()) {
        bool bProceed;
        if (Script())
            bProceed = m_pCmd->PopParam().value_or(0) != 0;
        else
            bProceed =
                m_Host.AppMessageBox(
                    ImageLine("Image", m_Doc.Name(), "Stars have already been located for this image. Proceed anyway?"),
                    "Locate stars", kAskPolicyNo) == MbIdYes;
        if (!bProceed) {
            m_Host.ContinueScript();
            return;
        }
        m_Doc.ClearStars();
    }
    if (!EnsureData(m_Doc, ImageLine("Source image", m_Doc.Name(), kReload), "Locate stars"))
        return;
    // The flag is read once and used twice: for the backup that OnStarsDone restores after a
    // failure, and as 0 or 1 in the queued data.
    const bool bMask = m_Doc.HasStarsMask();
    m_Doc.SaveStarsBackup(bMask);
    m_Host.SetOpnStatus("Locating stars...");
    m_Doc.Marks().bInOperation = true;
    Queue(OpnLocateStars, &m_Doc, std::nullopt, int(bMask));
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Combine

void COpnLauncher::DoCombine()
{
    tCombineAnswer a;
    const bool bScript = Script();
    if (bScript) {
        // Parameters are popped in the script's order: function, dimension mode, absolute. The
        // third also decides whether weights are read further down.
        a.nFunction = m_pCmd->PopParam().value_or(0);
        const auto p2 = m_pCmd->PopParam();
        // The whole chain of conditions is the test of the choice: a nonzero second parameter or
        // one of the two difference functions gives 3, the rest gives 2. A difference with a
        // second parameter of 0 still gets 3, because it needs pixels from the images' common
        // area.
        a.nDimMode = (p2 && *p2) || a.nFunction == CombDifference || a.nFunction == CombAbsDifference ? 3 : 2;
        const auto p3 = m_pCmd->PopParam();
        a.bAbsolute = p3 && *p3;
        // Operands that yield no document are dropped here.
        while (m_pCmd->OperandCount() > 0)
            if (ILaunchDoc* p = m_pCmd->PopOperandDoc())
                a.sources.push_back(p);
        if (p3)
            a.weights = m_pCmd->Numbers();
        // Brings the list to one weight for each source: for three sources, the numbers 0.5 and 2
        // become 0.5, 2 and 1, and surplus numbers are cut off.
        a.weights.resize(a.sources.size(), 1.0);
        a.nBits = 16;
        a.nChannels = 0;
        bool bFirst = true;
        for (ILaunchDoc* p : a.sources) {
            const tGroupRect r = p->DataRect();
            // The first rectangle starts the calculation, since the answer's initial one belongs
            // to no image. After that, mode 3 shrinks to the area common to the images and mode 2
            // grows to cover them.
            a.rect = bFirst ? r : (a.nDimMode == 3 ? IntersectRects(a.rect, r) : UniteRects(a.rect, r));
            bFirst = false;
            // A Bayer image counts as three channels, so combining one with a single-channel image
            // gives a result with three.
            a.nChannels = std::max(a.nChannels, p->IsBayer() ? 3 : p->Channels());
        }
        // Comes before RefuseEmpty, whose message about dimensions would mislead when there are no
        // images at all.
        if (a.sources.empty()) {
            m_Host.ContinueScript();
            return;
        }
        if (RefuseEmpty(a.rect, "Combine"))
            return;
    } else {
        // No image is excluded, so this one is among the candidates, and fewer than two means that
        // it has no partner.
        std::vector<ILaunchDoc*> candidates = m_Host.GroupDocs(m_Doc.GroupId(), nullptr);
        if (IsCalibrationFrame(m_Doc))
            std::erase_if(candidates, [&](ILaunchDoc* p) { return !p->SameGeometry(m_Doc); });
        if (candidates.size() < 2 || !m_Dialogs.Combine(m_Doc, candidates, a) || a.sources.empty())
            return;
    }

    bool bAnyBayer = false;
    for (ILaunchDoc* p : a.sources)
        bAnyBayer = bAnyBayer || p->IsBayer();
    tLaunchParms parms;
    parms.bDefaultsCopy = true;
    parms.nDimMode = a.nDimMode;
    parms.nFunction = a.nFunction;
    parms.bAbsolute = a.bAbsolute;
    // Interpolation matters here when a Bayer source has to be turned into colour. Otherwise a
    // fixed value is recorded, so that changing the setting later does not alter the parameters of
    // an otherwise equal Combine. Merge follows the same rule.
    parms.nInterpolation = bAnyBayer ? m_Host.InterpolationSetting() : 3;
    parms.nBits = a.nBits;
    parms.nChannels = a.nChannels;
    parms.weights = a.weights;

    if (!bScript && !AskRedo(m_History.CombineResults(a.sources, parms, a.rect),
                             "This Combine operation has already been done. Redo?", "Combine"))
        return;
    // Loads every source before the first one is marked: if the third fails, the first two are not
    // left in operation.
    for (ILaunchDoc* p : a.sources)
        if (!EnsureData(*p, ImageLine("Source image", p->PathName(), kReload), "Combine"))
            return;
    m_Host.SetOpnStatus("Combining images...");
    for (ILaunchDoc* p : a.sources)
        p->Marks().bInOperation = true;

    // The first source, not necessarily the image the command was given on, supplies the group and
    // owns the queue entry. The image type passed with the entry still comes from the command's
    // image.
    ILaunchDoc* pFirst = a.sources.front();
    tLaunchResult r;
    r.nValue = pFirst->GroupId();
    r.pSource = pFirst;
    r.sources = a.sources;
    r.rect = a.rect;
    r.nChannels = a.nChannels;
    r.nBits = a.nBits;
    r.bNoBayer = !IsCalibrationFrame(*pFirst);
    r.parms = parms;
    Queue(OpnCombine, pFirst, std::move(r), m_Doc.ImageType());
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Merge to RGB

void COpnLauncher::DoMergeToRGB()
{
    tMergeAnswer a;
    const bool bScript = Script();
    if (bScript) {
        bool bFirst = true;
        // The three slots are filled in operand order and the position is the colour. An operand
        // without a document leaves its slot empty and does not move the others up.
        for (auto& p : a.rgb) {
            p = m_pCmd->PopOperandDoc();
            if (!p)
                continue;
            a.rect = bFirst ? p->DataRect() : IntersectRects(a.rect, p->DataRect());
            bFirst = false;
        }
        a.nBits = m_Doc.Bits();
        // If no slot was filled there is no rectangle to judge. The check is skipped and the test
        // for a missing source below ends the launch without a message about dimensions.
        if (!bFirst && RefuseEmpty(a.rect, "Merge"))
            return;
    } else {
        const std::vector<ILaunchDoc*> candidates = m_Host.GroupDocs(m_Doc.GroupId(), nullptr);
        if (candidates.size() < 2) {
            // The colours come from the images of one group: say so rather
            // than do nothing.
            m_Host.AppMessageBox(ImageLine("Image", m_Doc.Name(),
                                           "Merge to RGB combines images of one image group, and this image's group "
                                           "holds no other open image. Put the images of the other colours into "
                                           "this image's group (Groups Manager) and try again."),
                                 "Merge", kNotice);
            return;
        }
        if (!m_Dialogs.Merge(m_Doc, candidates, a))
            return;
    }
    ILaunchDoc* pSource = nullptr;
    bool bAnyBayer = false;
    // The last filled slot wins: with slots 0 and 2 filled, the image in slot 2 becomes the source
    // that supplies the group and owns the queue entry.
    for (ILaunchDoc* p : a.rgb)
        if (p) {
            pSource = p;
            bAnyBayer = bAnyBayer || p->IsBayer();
        }
    if (!pSource) {  // nothing chosen: the command's own check should have stopped it
        if (bScript)
            m_Host.ContinueScript();
        return;
    }
    tLaunchParms parms;
    parms.bDefaultsCopy = true;
    parms.nInterpolation = bAnyBayer ? m_Host.InterpolationSetting() : 3;
    parms.nBits = a.nBits;
    // Empty slots are copied as null to keep the colours in place, which is why the loops below
    // test each pointer.
    const std::vector<ILaunchDoc*> rgb(std::begin(a.rgb), std::end(a.rgb));
    if (!bScript && !AskRedo(m_History.MergeResults(rgb, parms, a.rect),
                             "This Merge operation has already been done. Redo?", "Merge"))
        return;
    for (ILaunchDoc* p : rgb)
        if (p && !EnsureData(*p, ImageLine("Image", p->Name(), kReload), "Merge"))
            return;
    for (ILaunchDoc* p : rgb)
        if (p)
            p->Marks().bInOperation = true;
    m_Host.SetOpnStatus("Merging images...");
    tLaunchResult r;
    r.nValue = pSource->GroupId();
    r.pSource = pSource;
    r.sources = rgb;
    r.rect = a.rect;
    r.nChannels = 3;
    r.nBits = a.nBits;
    r.bNoBayer = true;
    r.parms = parms;
    Queue(OpnMerge, pSource, std::move(r));
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Crop/Pad

void COpnLauncher::DoCropPad()
{
    tCropPadAnswer a;
    // The starting target is the image's own data rectangle. It remains in force for trim mode and
    // wherever a script's target can't be worked out.
    a.target = m_Doc.DataRect();
    // The full rectangle may be larger than the data rectangle. The test for an unchanged size
    // below uses this one, so trimming to the data counts as a change when the two differ.
    const tGroupRect untouched = m_Doc.FullRect();
    const bool bScript = Script();
    // Wrapped in a lambda because just the modes that fit the whole group need these rectangles.
    // This image's own is included.
    auto groupRects = [&] {
        std::vector<tGroupRect> v;
        for (ILaunchDoc* p : m_Host.GroupDocs(m_Doc.GroupId(), nullptr))
            v.push_back(p->DataRect());
        return v;
    };
    if (bScript) {
        const std::optional<tGroupRect> cmdTarget = m_pCmd->TakeTarget();
        tCropPadInput in{a.target, std::nullopt, {}};
        // A first result name means that one image is processed; without it the command is for the
        // whole group.
        if (m_pCmd->HasResult1()) {
            if (m_pCmd->OperandCount() > 0) {
                const auto p = m_pCmd->PopParam();
                // With an image to match, a missing or zero mode means 1. Without one, in the
                // branch below, zero means trimming, mode 6. The mode has to be popped before the
                // close flag at the end.
                a.nMode = p && *p ? *p : 1;
                a.pChosen = m_pCmd->PopOperandDoc();
                if (a.pChosen)
                    in.reference = a.pChosen->DataRect();
                if (a.nMode >= 4)
                    in.group = groupRects();
                a.target = CropPadTarget(in, false, a.nMode).value_or(a.target);
            } else if (const auto p = m_pCmd->PopParam()) {
                a.nMode = *p == 0 ? 6 : *p;
                if (a.nMode != 6) {
                    if (cmdTarget) {
                        in.reference = cmdTarget;
                        // An explicit target plays the part of a reference image's rectangle. Mode
                        // 4 is then worked out as 2 and other modes as 3, while a.nMode keeps the
                        // script's number for the record.
                        a.target = *CropPadTarget(in, false, *p == 4 ? 2 : 3);
                    } else {
                        in.group = groupRects();
                        a.target = CropPadTarget(in, false, a.nMode).value_or(a.target);
                    }
                }
            } else {
                a.nMode = 6;
            }
        } else {
            // In the group form this image is the one to match. A target is worked out here just
            // for modes 4 and 5, which depend on the rectangles of the group; a missing or zero
            // mode means trimming.
            a.bGroup = true;
            a.pChosen = &m_Doc;
            const auto p = m_pCmd->PopParam();
            a.nMode = !p || *p == 0 ? 6 : *p;
            if (a.nMode == 4 || a.nMode == 5) {
                in.group = groupRects();
                a.target = *CropPadTarget(in, false, a.nMode);
            }
        }
        // This is the last parameter in each of the forms above, so it is popped after they have
        // taken theirs.
        a.bClose = m_pCmd->PopParam().value_or(0) != 0;
    } else if (!m_Dialogs.CropPad(m_Doc, a)) {
        return;
    }

    if (a.bGroup) {
        if (a.bSuppress)
            m_Host.SetBoxPolicy(0);
        // From mode 4 on the target comes from the group or from the image itself, so no chosen
        // image is passed along.
        ILaunchDoc* pChosen = a.nMode >= 4 ? nullptr : a.pChosen;
        Queue(OpnCropPadGroup, &m_Doc, std::nullopt, tCropPadGroupData{pChosen, a.target, a.bClose, a.nMode});
        m_Host.ProcessOperationHead();
        return;
    }
    // Trimming is exempt: a script's trim target is still the image's own data rectangle.
    if (a.nMode != 6 && RefuseEmpty(a.target, "Crop/Pad"))
        return;
    // Example: an image whose data fills 1000 by 1000 of a full 1000 by 1000 has nothing to trim
    // and ends here, while data of 980 by 990 passes.
    if (a.target == untouched) {
        m_Host.AppMessageBox(
            ImageLine("Image", m_Doc.Name(), "The requested dimensions are the same as the existing ones"), "Crop/Pad",
            kPolicyWarn);
        m_Host.ContinueScript();
        return;
    }
    if (!bScript) {
        // The search goes by source and target rectangle, not by mode: two modes that arrive at
        // the same rectangle count as the same operation.
        const auto results = m_History.CropPadResults(m_Doc, a.target);
        if (!results.empty()) {
            m_Host.AppMessageBox(ImageLine("Image", m_Doc.Name(), "This Crop/Pad operation has already been done."),
                                 "Crop/Pad", kNotice);
            results.front()->BringImageToFront();
            return;
        }
    }
    if (!EnsureData(m_Doc, ImageLine("Source image", m_Doc.Name(), kReload), "Crop/Pad"))
        return;
    m_Host.SetOpnStatus("Cropping/padding image...");
    m_Doc.Marks().bInOperation = true;
    m_Doc.Marks().bCloseAfterOpn = a.bClose;
    tLaunchParms parms;
    parms.nCropMode = a.nMode;
    tLaunchResult r;
    r.nValue = m_Doc.GroupId();
    r.pSource = &m_Doc;
    r.pSecond = a.pChosen;
    r.rect = a.target;
    r.parms = parms;
    Queue(OpnCropPad, &m_Doc, std::move(r));
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Apply Mask to Directory

void COpnLauncher::DoApplyMaskToDirectory()
{
    tMaskDirAnswer a;
    // The dialog is shown in a script too. Its second argument is 0 when the mask is whole and 1
    // otherwise.
    if (!m_Dialogs.MaskDir(m_Doc.Name(), m_Doc.MaskIsWhole() ? 0 : 1, a))
        return;
    // A running script keeps the box policy it has; the dialog's choice changes it just for a
    // launch by the user.
    if (!m_Script.IsScriptRunning() && a.bSuppress)
        m_Host.SetBoxPolicy(0);
    m_Doc.Marks().bInOperation = true;
    Queue(OpnMaskDir, &m_Doc, std::nullopt, tMaskDirData{&m_Doc, a.bSubdirs, a.strDir});
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Rotate/Flip

void COpnLauncher::DoRotateFlip()
{
    tRotateFlipAnswer a;
    if (Script()) {
        a.nAngle = m_pCmd->PopParam().value_or(0);
        a.bFlip = m_pCmd->PopParam().value_or(0) != 0;
    } else if (!m_Dialogs.RotateFlip(a)) {
        return;
    }
    tGroupRect rect = m_Doc.DataRect();
    // An odd angle value is a quarter turn one way or the other and exchanges the sides: 100 high
    // by 200 wide becomes 200 by 100 for 1 or 3, and stays as it is for 0 or 2.
    if (a.nAngle & 1)
        std::swap(rect.nHeight, rect.nWidth);
    if (!EnsureData(m_Doc, ImageLine("Source image", m_Doc.Name(), kReload), "Rotate/Flip"))
        return;
    m_Host.SetOpnStatus("Rotating/flipping image...");
    m_Doc.Marks().bInOperation = true;
    tLaunchResult r;
    // The value field carries the turn and the flip here, where most other launches put a group
    // id.
    r.nValue = RotateFlipValue(a.nAngle, a.bFlip);
    r.pSource = &m_Doc;
    r.rect = rect;
    r.parms = tLaunchParms{};
    Queue(OpnRotateFlip, &m_Doc, std::move(r));
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Split

void COpnLauncher::DoSplitByColor()
{
    // A script waits for the operation: a refusal lets it go on.
    if (m_Doc.Channels() != 3) {
        if (m_Script.IsScriptRunning())
            m_Host.ContinueScript();
        return;
    }
    if (!EnsureData(m_Doc, ImageLine("Source image", m_Doc.Name(), kReload), "Split"))
        return;
    m_Host.SetOpnStatus("Splitting image by colors...");
    m_Doc.Marks().bInOperation = true;
    tLaunchResult r;
    r.nValue = m_Doc.GroupId();
    r.pSource = &m_Doc;
    r.rect = m_Doc.DataRect();
    // One description serves the results of the split, which have a single channel each.
    r.nChannels = 1;
    Queue(OpnSplit, &m_Doc, std::move(r));
    m_Host.ProcessOperationHead();
}

void COpnLauncher::DoSplitRaw()
{
    if (m_Doc.Channels() != 1) {
        if (m_Script.IsScriptRunning())
            m_Host.ContinueScript();
        return;
    }
    // Flag 0x40 stands for leaving out the colour adjustment. A nonzero script parameter sets it,
    // as does the answer No in the box, so the script's parameter has the opposite sense of the
    // question.
    int nRawFlags = 0;
    if (Script()) {
        if (const auto p = m_pCmd->PopParam())
            nRawFlags = *p ? 0x40 : 0;
    } else {
        const int n = m_Host.AppMessageBox("Apply raw color adjustment?", "Split Raw Image", kYesNoCancel, 32774);
        if (n == MbIdCancel)
            return;
        if (n == MbIdNo)
            nRawFlags = 0x40;
    }
    if (!EnsureData(m_Doc, ImageLine("Source image", m_Doc.Name(), kReload), "SplitRAW"))
        return;
    m_Host.SetOpnStatus("Splitting raw image by colors...");
    const tGroupRect box = m_Doc.DataRect();
    m_Doc.Marks().bInOperation = true;
    tLaunchParms parms;
    parms.nRawFlags = nRawFlags;
    tLaunchResult r;
    // No group id is passed here, unlike in the split by colour.
    r.nValue = -1;
    r.pSource = &m_Doc;
    // In a Bayer mosaic a colour position repeats in every second row and column, so a split image
    // is half as high and half as wide. Integer division drops an odd last row or column: 1001 by
    // 1500 gives 500 by 750.
    r.rect = {0, 0, box.nHeight / 2, box.nWidth / 2};
    r.bNoBayer = true;
    r.parms = parms;
    Queue(OpnSplitRaw, &m_Doc, std::move(r));
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Preprocess

void COpnLauncher::DoPreprocess()
{
    tPreprocessAnswer a;
    const bool bScript = Script();
    if (bScript) {
        a.folder.bSuppress = true;
        // Chooses between open images (mode 0) and a folder (mode 1). A first result name without
        // a second means one image, taken from the operands. A single operand without a first
        // result name means the open images as a whole. Other combinations describe a folder.
        if ((m_pCmd->HasResult1() && !m_pCmd->HasResult2()) || m_pCmd->OperandCount() == 1) {
            a.nMode = 0;
            a.bCloseSource = m_pCmd->PopParam().value_or(0) != 0;
            if (m_pCmd->HasResult1())
                a.pImage = m_pCmd->PopOperandDoc();
            else
                a.bAllOpen = true;
        } else {
            a.nMode = 1;
            a.folder.bSubdirs = m_pCmd->PopParam().value_or(0) != 0;
            a.folder.bClose = m_pCmd->PopParam().value_or(0) != 0;
            a.folder.strSource = m_pCmd->OperandCount() > 0 ? m_pCmd->OperandString(0) : std::string();
            // The destination is the third operand and exists only when there are exactly three.
            // Saving follows from it: without a destination the results are not saved.
            a.folder.strDest = m_pCmd->OperandCount() == 3 ? m_pCmd->OperandString(2) : std::string();
            a.folder.bSave = !a.folder.strDest.empty();
        }
    } else if (!m_Dialogs.Preprocess(m_Doc, a)) {
        return;
    }

    // A folder and the set of open images share one bulk entry, told apart by bOpenImages. The
    // single-image checks and marks below don't apply to them.
    if (a.nMode == 1 || a.bAllOpen) {
        if (a.folder.bSuppress)
            m_Host.SetBoxPolicy(0);
        tBulkData d;
        d.pFrame = &m_Doc;
        d.bOpenImages = a.nMode == 0;
        d.bCloseSource = a.bCloseSource;
        d.bCloseDone = a.folder.bClose;
        d.bSave = a.folder.bSave;
        d.bSubdirs = a.folder.bSubdirs;
        d.strSource = a.folder.strSource;
        // The dialog may hold a folder name while saving is switched off, so the name is passed on
        // just when it is to be used.
        d.strDest = a.folder.bSave ? a.folder.strDest : std::string();
        Queue(OpnPreprocessBulk, &m_Doc, std::nullopt, std::move(d));
        m_Host.ProcessOperationHead();
        return;
    }
    ILaunchDoc* pImage = a.pImage;
    if (!pImage) {
        if (bScript)
            m_Host.ContinueScript();
        return;
    }
    m_Host.SetResultInMultiple(false);
    if (!EnsureData(*pImage, ImageLine("Source image", pImage->Name(), kReload), "Preprocess"))
        return;
    m_Host.SetOpnStatus("Preprocessing image...");
    // Two images take part: this one is the calibration frame and pImage is the one being
    // corrected. Both are held for the operation, but the close mark goes to pImage alone, so the
    // frame stays open for further images.
    m_Doc.Marks().bInOperation = true;
    pImage->Marks().bInOperation = true;
    pImage->Marks().bCloseAfterOpn = a.bCloseSource;
    tLaunchResult r;
    // Tells the operation how to use the frame: 0 for a dark frame, 1 for other types.
    r.nValue = m_Doc.ImageType() == LImgDark ? 0 : 1;
    r.pSource = pImage;
    r.pSecond = &m_Doc;
    r.rect = pImage->FullRect();
    Queue(OpnPreprocess, &m_Doc, std::move(r));
    m_Host.ProcessOperationHead();
}

// ---------------------------------------------------------------- Register

void COpnLauncher::DoRegister()
{
    const bool bScript = Script();
    if (IsCalibrationFrame(m_Doc)) {
        if (m_Script.IsScriptRunning())
            m_Host.ContinueScript();
        return;
    }
    tRegisterAnswer a;
    a.bMultiple = m_Host.RegisterViewSetting() == 0;
    a.values = m_Doc.RegValues();
    a.nRefGroup = m_Doc.GroupId();
    // The images of this group must agree on their raw parameters before
    // the directory form may give them to the source images.
    {
        std::optional<tGroupRawParms> agreed;
        bool bAgree = true;
        for (ILaunchDoc* p : m_Host.GroupDocs(m_Doc.GroupId(), nullptr)) {
            const std::optional<tGroupRawParms> raw = p->GroupRaw();
            if (!raw)
                continue;
            // One mismatch makes the result false for good, so comparing with the latest values is
            // enough. Images without raw parameters are skipped: A, none, A agrees, while A, B, B
            // does not. If no image has such parameters, the raw option stays off.
            bAgree = bAgree && (!agreed || *agreed == *raw);
            agreed = raw;
        }
        a.bRawAllowed = bAgree && agreed.has_value();
    }
    if (bScript) {
        // The values start from those stored with the image, and a missing parameter leaves the
        // stored one in place. For interpolation 0 does the same. The pops must keep this order,
        // which is that of the script's arguments.
        if (const auto p = m_pCmd->PopParam())
            a.values.nFunction = *p;
        if (const auto p = m_pCmd->PopParam(); p && *p != 0)
            a.values.nInterpolation = *p;
        if (const auto p = m_pCmd->PopParam())
            a.values.nNoise = *p;
        // The sense is turned round: 0 in the script means that earlier registrations are ignored.
        if (const auto p = m_pCmd->PopParam())
            a.values.bIgnorePrevious = *p == 0;
        if (const auto p = m_pCmd->PopParam())
            a.values.nDimMode = *p;
        // A first result name without a second means that this one image is registered. Its
        // operand then supplies the geometry and also switches the reference group to its own;
        // without an operand the image's own group is used.
        if (m_pCmd->HasResult1() && !m_pCmd->HasResult2()) {
            a.bClose = m_pCmd->PopParam().value_or(0) != 0;
            a.pGeometry = m_pCmd->PopOperandDoc();
            if (a.pGeometry)
                a.nRefGroup = a.pGeometry->GroupId();
        } else {
            a.bDirectory = true;
            a.bulk.bCloseDone = m_pCmd->PopParam().value_or(0) != 0;
            a.bulk.bReleaseData = m_pCmd->PopParam().value_or(0) != 0;
            a.bulk.bSubdirs = m_pCmd->PopParam().value_or(0) != 0;
            // The script can ask for the raw parameters, but they are applied only if the group
            // agreed on them above.
            a.bulk.bApplyRaw = m_pCmd->PopParam().value_or(0) != 0 && a.bRawAllowed;
            a.bulk.strSource = m_pCmd->OperandCount() > 0 ? m_pCmd->OperandString(0) : std::string();
            a.bulk.strDest = m_pCmd->OperandCount() == 3 ? m_pCmd->OperandString(2) : std::string();
            a.bulk.bSave = !a.bulk.strDest.empty();
            a.bulk.pFrame = &m_Doc;
            a.bSuppress = true;
        }
    } else if (!m_Dialogs.Register(m_Doc, a)) {
        return;
    }
    // Stored before the checks that follow, so the next dialog starts from these values even if
    // this registration is refused.
    m_Doc.StoreRegValues(a.values);

    if (a.bDirectory) {
        if (a.bSuppress)
            m_Host.SetBoxPolicy(0);
        if (!a.bulk.pFrame)
            a.bulk.pFrame = &m_Doc;
        Queue(OpnRegisterDir, &m_Doc, std::nullopt, a.bulk);
        m_Host.ProcessOperationHead();
        return;
    }
    // An image to display ends the launch: it is brought to the front and nothing is queued.
    if (a.pDisplay) {
        a.pDisplay->BringImageToFront();
        return;
    }
    m_Host.SetResultInMultiple(a.bMultiple);
    // The question is left out when earlier registrations are ignored, since they are then taken
    // out of the references below. It is also left out in a script, which is why the return needs
    // no ContinueScript.
    if (!bScript && !a.values.bIgnorePrevious && m_History.RegisterDone(m_Doc, a.nRefGroup) &&
        m_Host.AppMessageBox(
            "This registration has already been done. Before proceeding, you should either check the \"Ignore "
            "previous registrations\" field of the Registration Control dialog, or close or remove from the "
            "reference group (using the Images menu in the Groups Manager) the image(s) created by any previous "
            "registration of this image/group selection.\n\nPress \"Cancel\" to abort this operation, or \"Ok\" to "
            "proceed.",
            "Register", kOkCancel) != MbIdOk)
        return;
    if (!EnsureData(m_Doc, ImageLine("Source image", m_Doc.Name(), kReload), "Register"))
        return;

    // The references are checked before the existing registration is
    // cleared, so that a refusal leaves the image's registration intact.
    std::vector<ILaunchDoc*> refs = m_Host.GroupDocs(a.nRefGroup, &m_Doc);
    // The image itself is already excluded by the call above. Images derived from it go just when
    // earlier registrations are ignored, while images without samples go in either case.
    std::erase_if(refs, [&](ILaunchDoc* p) {
        return (a.values.bIgnorePrevious && m_History.IsDerivedFrom(*p, m_Doc)) || !p->HasSamples();
    });
    if (refs.empty()) {
        m_Host.AppMessageBox(
            ImageLine("Source image", m_Doc.Name(),
                      "All images in the reference group are previous registrations of this image and/or their "
                      "descendants. To do this registration operation you must uncheck the \"Ignore previous "
                      "registrations\" field in the Registration Control dialog."),
            "Register", kPolicyWarn);
        m_Host.ContinueScript();
        return;
    }
    m_Doc.ClearRegistration();

    // Each Locate Stars of the chain keeps a backup of its image's stars
    // mask, which its done handler restores when it does not succeed.
    auto queueStars = [&](ILaunchDoc& d) {
        const bool bMask = d.HasStarsMask();
        d.SaveStarsBackup(bMask);
        Queue(OpnLocateStars, &d, std::nullopt, int(bMask));
    };
    // The queue order follows what the later steps need: stars of the references, stars of this
    // image, the map, then the registration. OnStartBuildRegMap warns without stars and
    // OnStartRegister refuses without a map. Example: if one of three references lacks stars and
    // this image has them, three entries are queued.
    for (ILaunchDoc* p : refs) {
        // The references stay held while the stars and the map are worked out; OnStartRegister
        // releases them when the last step begins.
        p->Marks().bInOperation = true;
        if (!p->HasStars())
            queueStars(*p);
    }
    m_Doc.Marks().bInOperation = true;
    m_Doc.Marks().bCloseAfterOpn = a.bClose;
    if (!m_Doc.HasStars())
        queueStars(m_Doc);
    // The list can't be empty here, so the first reference can stand in when no geometry image was
    // chosen.
    ILaunchDoc* pGeometry = a.pGeometry ? a.pGeometry : refs.front();
    Queue(OpnBuildRegMap, &m_Doc, std::nullopt, refs);

    tLaunchParms parms;
    parms.bDefaultsCopy = true;
    parms.nRegFunction = a.values.nFunction;
    parms.nRegInterpolation = a.values.nInterpolation;
    parms.nRegDimMode = a.values.nDimMode;
    tLaunchResult r;
    // The reference group, which may differ from the group of the source image.
    r.nValue = a.nRefGroup;
    r.pSource = &m_Doc;
    r.pSecond = pGeometry;
    // The result takes the extent of the geometry image, not that of the source, so that it lines
    // up with the references.
    r.rect = pGeometry->DataRect();
    r.bNoBayer = true;
    r.parms = parms;
    Queue(OpnRegister, &m_Doc, std::move(r));
    // Called once, after the whole chain stands in the queue, so that the first step can't finish
    // before its successors are there.
    m_Host.ProcessOperationHead();
}
