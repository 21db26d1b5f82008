#pragma once

#include "imagedata/BayerPatterns.h"

#include "operations/launch/LaunchDialogs.h"
#include "app/OpnControl.h"
#include "platform/OpnTypes.h"
#include "platform/ScriptState.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Launching the image operations from a view, apart from the windows: the
// Operations commands and their enabling, the script forms, the questions
// about work already done, and the requests put on the operation queue.
// The view implements the narrow interfaces below over its document, the
// application, the operation history, the script command and the dialogs;
// tests fill them with fakes.

// The image types as the launches see them.
enum tLaunchImageType : int { LImgNormal = 0, LImgDark = 1, LImgFlat = 2, LImgBias = 3 };

// What Capture Display records of the display: levels only when
// auto-scaled, gamma only with its flag, multipliers only with a pattern.
struct tCaptureParms {
    int nInterpolation = 3;  // the image's method for a Bayer image, else 3
    bool bAutoScale = false;
    double dSaturation = 0, dBackground = 0;
    bool bReverse = false;
    bool bGamma = false;
    double dGamma = 1.0;
    int nPattern = -1;
    double multipliers[3] = {1, 1, 1};
    bool operator==(const tCaptureParms&) const = default;
};

// An open image as a launch sees it.
class ILaunchDoc {
public:
    virtual ~ILaunchDoc() = default;
    virtual std::string Name() const = 0;
    virtual std::string PathName() const = 0;
    virtual int GroupId() const = 0;
    virtual int ImageType() const = 0;
    virtual bool IsBayer() const = 0;
    virtual int Channels() const = 0;
    virtual int Bits() const = 0;
    // Origin plus the size of the whole image, and origin plus the bounding
    // box of the cropping mask (trimmed).
    virtual tGroupRect FullRect() const = 0;
    virtual tGroupRect DataRect() const = 0;
    // The cropping mask's rectangle is the full image.
    virtual bool MaskIsWhole() const = 0;
    virtual bool IsCalibrated() const = 0;
    virtual bool HasStars() const = 0;
    virtual bool HasStarsMask() const = 0;
    // Image holds counted samples.
    virtual bool HasSamples() const = 0;
    // Same width, height, channels, bits and Bayer pattern.
    virtual bool SameGeometry(const ILaunchDoc& other) const = 0;
    // Reloads the image data when it was released; false when it cannot.
    virtual bool EnsureImageData() = 0;
    virtual void BringImageToFront() = 0;
    // Empties the located stars, clears the stars-mask flag and the mask.
    virtual void ClearStars() = 0;
    // Saves a copy of the stars mask (or drops it when there is none).
    virtual void SaveStarsBackup(bool bHasMask) = 0;
    virtual void ClearRegistration() = 0;
    virtual tOpnDocMarks& Marks() = 0;
    // The registration method values (function, interpolation, dimension
    // mode): the document's own when present, else the defaults with the
    // "Interpolation" setting; and the "Ignore previous registrations" and
    // noise compensation values of its registration parameter block.
    struct tRegValues {
        int nFunction = 0, nInterpolation = 0, nDimMode = 0;
        bool bIgnorePrevious = false;
        int nNoise = 0;
    };
    virtual tRegValues RegValues() const = 0;
    // The display transforms the image: a Bayer image shown as RGB, or an
    // auto-scaled, reverse-video or gamma-adjusted display.
    virtual bool DisplayTransforms() const = 0;
    // A Bayer image shown as RGB.
    virtual bool RawAsRGB() const = 0;
    virtual tCaptureParms CaptureParms() const = 0;
    // Writes the capture parameters into the document's own parameters.
    virtual void StoreCaptureParms(const tCaptureParms& p) = 0;
    // Keeps the values with the document and marks them present.
    virtual void StoreRegValues(const tRegValues& v) = 0;
    // The raw parameters of a Bayer image as its group sees them; none for
    // any other image.
    virtual std::optional<tGroupRawParms> GroupRaw() const { return std::nullopt; }
};

// Parameters a request carries; fields an operation leaves alone keep the
// program's defaults when the view makes the COpnParms.
struct tLaunchParms {
    bool bDefaultsCopy = false;  // start from the program's default parameters
    int nInterpolation = 0;
    bool bLinear = false;
    bool bSourceBayer = false;
    int nCropMode = 0;
    int nFunction = 0;
    int nDimMode = 0;
    bool bAbsolute = false;
    std::vector<double> weights;
    int nBits = 0;
    int nChannels = 0;
    int nRawFlags = 0;
    int nRegFunction = 0, nRegInterpolation = 0, nRegDimMode = 0;
    std::optional<tCaptureParms> capture;
    bool operator==(const tLaunchParms&) const = default;
};

// The result image a request asks for.
struct tLaunchResult {
    int nValue = 0;
    ILaunchDoc* pSource = nullptr;
    ILaunchDoc* pSecond = nullptr;
    std::vector<ILaunchDoc*> sources;
    tGroupRect rect;        // origin and size of the result
    int nChannels = 0;      // 0: the source's
    int nBits = 0;          // 0: the source's
    int nMaxValue = 0;      // 0: from the bits
    bool bNoBayer = false;  // Bayer pattern none
    std::optional<tLaunchParms> parms;
};

// Data blocks of the group, folder and chain operations.
struct tCalibrateGroupData {
    ILaunchDoc* pReference;
    bool bClose, bLinear;
    bool operator==(const tCalibrateGroupData&) const = default;
};
struct tCropPadGroupData {
    ILaunchDoc* pChosen;
    tGroupRect target;
    bool bClose;
    int nMode;
    bool operator==(const tCropPadGroupData&) const = default;
};
struct tMaskDirData {
    ILaunchDoc* pDoc;
    bool bSubdirs;
    std::string strDir;
    bool operator==(const tMaskDirData&) const = default;
};
struct tBulkData {
    ILaunchDoc* pFrame = nullptr;  // calibration frame or reference image
    bool bOpenImages = false;
    bool bCloseSource = false;
    bool bCloseDone = false;
    bool bSave = false;
    bool bSubdirs = false;
    bool bReleaseData = false;
    bool bApplyRaw = false;
    std::string strSource, strDest;
    bool operator==(const tBulkData&) const = default;
};
using tLaunchData = std::variant<std::monostate, int, tCalibrateGroupData, tCropPadGroupData, tMaskDirData, tBulkData,
                                 std::vector<ILaunchDoc*>>;

// One request for the queue; its start callback is the view's one for the
// type (Split and SplitRaw share one).
struct tLaunchRec {
    tOpnType nType = OpnLocateStars;
    ILaunchDoc* pDoc = nullptr;
    std::optional<tLaunchResult> result;
    tLaunchData data;
};

// The application and the view as the launches use them.
class ILaunchHost {
public:
    virtual ~ILaunchHost() = default;
    virtual int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                              unsigned nHelpId = 0) = 0;
    virtual void ContinueScript() = 0;
    virtual void SetOpnStatus(const std::string& strText) = 0;
    // Open images of a group, in the collector's order, without pExclude.
    virtual std::vector<ILaunchDoc*> GroupDocs(int nGroup, const ILaunchDoc* pExclude) = 0;
    // The other open images of the document's group that overlap it, the
    // largest overlap first; images it shares nothing with are left out.
    virtual std::vector<ILaunchDoc*> OverlappingDocs(ILaunchDoc& doc) { return GroupDocs(doc.GroupId(), &doc); }
    virtual void QueueOperation(tLaunchRec rec) = 0;
    virtual void ProcessOperationHead() = 0;
    virtual int InterpolationSetting() const = 0;
    virtual int RegisterViewSetting() const = 0;
    virtual void SetResultInMultiple(bool b) = 0;
    virtual void SetBoxPolicy(unsigned n) = 0;
};

// The earlier results the operation history holds for a request, in the
// history's order; the matching criteria are the history's.
class ILaunchHistory {
public:
    virtual ~ILaunchHistory() = default;
    virtual std::vector<ILaunchDoc*> CalibrateResults(ILaunchDoc& source, ILaunchDoc& reference, int nInterpolation,
                                                      bool bLinear, const tGroupRect& box) = 0;
    virtual std::vector<ILaunchDoc*> CombineResults(const std::vector<ILaunchDoc*>& sources, const tLaunchParms& parms,
                                                    const tGroupRect& box) = 0;
    virtual std::vector<ILaunchDoc*> MergeResults(const std::vector<ILaunchDoc*>& rgb, const tLaunchParms& parms,
                                                  const tGroupRect& box) = 0;
    virtual std::vector<ILaunchDoc*> CropPadResults(ILaunchDoc& source, const tGroupRect& target) = 0;
    // Results of Capture Display of the source with equal parameters (as
    // tCaptureParms compares) and an equal box.
    virtual std::vector<ILaunchDoc*> CaptureResults(ILaunchDoc& source, const tCaptureParms& parms,
                                                    const tGroupRect& box) = 0;
    // An earlier registration of the source onto the group with the
    // source's current parameters.
    virtual bool RegisterDone(ILaunchDoc& source, int nGroup) = 0;
    // pImage was made from pSource (a Rotate/Flip of it directly does not count).
    virtual bool IsDerivedFrom(ILaunchDoc& image, ILaunchDoc& source) = 0;
};

// The current script command.
class ILaunchScriptCmd {
public:
    virtual ~ILaunchScriptCmd() = default;
    virtual bool HasResult1() const = 0;
    virtual bool HasResult2() const = 0;
    virtual std::size_t OperandCount() const = 0;
    // Removes the first operand and returns its document (null for none).
    virtual ILaunchDoc* PopOperandDoc() = 0;
    virtual std::string OperandString(std::size_t i) const = 0;
    // The next integer parameter, removed; nothing when none is left.
    virtual std::optional<int> PopParam() = 0;
    virtual std::vector<double> Numbers() const = 0;
    // The Crop/Pad target computed during validation, taken (deleted) once read.
    virtual std::optional<tGroupRect> TakeTarget() = 0;
};

// The dialogs' answers.
struct tCalibrateAnswer {
    int nSelection = 0;                   // 0 just this image, 1 all group images
    std::vector<ILaunchDoc*> references;  // the reference list the dialog showed
    ILaunchDoc* pReference = nullptr;     // the combo's choice
    bool bSuppress = false, bClose = false, bMultiple = false, bLinear = false;
};
struct tCombineAnswer {
    std::vector<ILaunchDoc*> sources;
    std::vector<double> weights;
    int nFunction = 0, nDimMode = 2;
    bool bAbsolute = false;
    int nChannels = 1, nBits = 16;
    tGroupRect rect;
};
struct tMergeAnswer {
    ILaunchDoc* rgb[3] = {nullptr, nullptr, nullptr};
    int nBits = 16;
    tGroupRect rect;
};
struct tCropPadAnswer {
    int nMode = 6;
    tGroupRect target;
    bool bGroup = false, bClose = false, bSuppress = false;
    ILaunchDoc* pChosen = nullptr;
};
struct tPreprocessAnswer {
    int nMode = 0;                 // 0 open images, 1 folder
    ILaunchDoc* pImage = nullptr;  // null with all compatible open images
    bool bAllOpen = false, bCloseSource = false;
    tPreprocessFolderPage folder;
};
struct tRotateFlipAnswer {
    int nAngle = 0;
    bool bFlip = false;
};
struct tMaskDirAnswer {
    std::string strDir;
    bool bSubdirs = false, bSuppress = false;
};
struct tRegisterAnswer {
    int nRefGroup = 0;
    ILaunchDoc* pGeometry = nullptr;  // the image chosen for the dimension match
    ILaunchDoc* pDisplay = nullptr;   // "Display": an earlier result to show
    bool bMultiple = false, bClose = false;
    ILaunchDoc::tRegValues values;  // filled from the document before the dialog
    bool bDirectory = false;
    tBulkData bulk;
    bool bSuppress = false;
    // The reference group's Bayer images agree on their raw parameters:
    // applying them to the source images is offered.
    bool bRawAllowed = false;
};

// Each shows its dialog modally and returns true for OK.
class ILaunchDialogs {
public:
    virtual ~ILaunchDialogs() = default;
    virtual bool Calibrate(ILaunchDoc& doc, tCalibrateAnswer& a) = 0;
    virtual bool Combine(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tCombineAnswer& a) = 0;
    virtual bool Merge(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tMergeAnswer& a) = 0;
    virtual bool CropPad(ILaunchDoc& doc, tCropPadAnswer& a) = 0;
    virtual bool Preprocess(ILaunchDoc& frame, tPreprocessAnswer& a) = 0;
    virtual bool RotateFlip(tRotateFlipAnswer& a) = 0;
    virtual bool MaskDir(const std::string& strName, int nMode, tMaskDirAnswer& a) = 0;
    virtual bool Register(ILaunchDoc& doc, tRegisterAnswer& a) = 0;
};

// ---------------------------------------------------------------- commands

enum tOpnCommand : int {
    CmdRegister = 32783,
    CmdLocateStars = 32772,
    CmdCombine = 32773,
    CmdMergeToRGB = 32775,
    CmdSplitByColor = 32774,
    CmdCalibrate = 32771,
    CmdCropPad = 32811,
    CmdPreprocess = 32861,
    CmdCaptureDisplay = 32786,
    CmdRotateFlip = 32869,
    CmdApplyMaskToDirectory = 32843,
};

struct tOpnCommandInfo {
    tOpnCommand nId;
    const char* szMenuText;
};
// The eleven commands in menu order with their texts and accelerators.
extern const tOpnCommandInfo kOpnCommands[11];

// What the enabling of the commands looks at.
struct tViewCmdState {
    bool bBlocked = false;  // a script runs or the queue is not idle
    int nImageType = LImgNormal;
    bool bBayer = false;
    int nChannels = 1;
    bool bOtherGroupImages = false;   // another open image of the group
    bool bOtherSameGeometry = false;  // ... of the same geometry (for calibration frames)
    bool bMaskWhole = true;           // cropping mask covers the whole image
    bool bRawAsRGB = false, bAutoScale = false, bReverse = false, bGamma = false;
};
bool OpnCommandEnabled(tOpnCommand cmd, const tViewCmdState& s);
// The text of the Apply/Clear Mask command.
const char* MaskCommandText(bool bMaskWhole);

// ---------------------------------------------------------------- launches

// The launch functions of one view over its document.
class COpnLauncher {
public:
    // script: while a script runs, launches ask nothing and take the
    // script command's values (pCmd) instead.
    COpnLauncher(ILaunchDoc& doc, ILaunchHost& host, const IScriptState& script, ILaunchHistory& history,
                 ILaunchDialogs& dialogs, ILaunchScriptCmd* pCmd)
        : m_Doc(doc), m_Host(host), m_Script(script), m_History(history), m_Dialogs(dialogs), m_pCmd(pCmd)
    {}

    // Runs the command's launch.
    void OnCommand(tOpnCommand cmd);
    // A script's operation request: a script code (tScriptOpnCode) starts
    // its operation's launch; returns false for other codes.
    bool OnScriptOpn(int nCode);

    void DoCalibrate();
    void DoLocateStars();
    void DoCombine();
    void DoMergeToRGB();
    void DoCropPad();
    void DoApplyMaskToDirectory();
    void DoRotateFlip();
    void DoSplitByColor();
    void DoSplitRaw();
    // Split by colour, or into the raw channels of a raw image.
    void DoSplit();
    void DoPreprocess();
    void DoRegister();
    void DoCaptureDisplay();

private:
    bool Script() const { return m_Script.IsScriptRunning() && m_pCmd; }
    // Shows the failure of a reload and continues the script; false then.
    bool EnsureData(ILaunchDoc& doc, const std::string& strText, const char* szCaption);
    // A script's sources may leave no common area: a result of no pixels
    // is refused with a message (and the script goes on); true then.
    bool RefuseEmpty(const tGroupRect& rect, const char* szCaption);
    // Walks the earlier results asking the redo question; false ends the launch.
    bool AskRedo(const std::vector<ILaunchDoc*>& results, const std::string& strText, const char* szCaption);
    void Queue(tOpnType type, ILaunchDoc* pDoc, std::optional<tLaunchResult> result, tLaunchData data = {});

    ILaunchDoc& m_Doc;
    ILaunchHost& m_Host;
    const IScriptState& m_Script;
    ILaunchHistory& m_History;
    ILaunchDialogs& m_Dialogs;
    ILaunchScriptCmd* m_pCmd;
};

// "Image: <name>\n\n<text>" and the other message forms.
std::string ImageLine(const char* szLabel, const std::string& strName, const char* szText);
