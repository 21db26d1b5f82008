#pragma once

#include <string>

// What the headless core (image model, files, registration, documents'
// data, workers) needs of the application: the user's settings, the
// program's message box, progress in the status bar and a few state
// queries. The application implements IAppServices on the GUI side; tests
// implement it with a recorder (tests/support/FakeAppServices.h).

// Answers of the program's message box.
enum tMsgBoxAnswer : int {
    MbIdOk = 1,
    MbIdCancel = 2,
    MbIdYes = 6,
    MbIdNo = 7,
};

// Flags of the program's message box. The low four bits choose the buttons,
// bits 0xF0 the icon; the second byte says whether a box is shown while a
// script or command sequence runs.
enum : unsigned {
    MbOk = 0x0,
    MbOkCancel = 0x1,
    MbYesNoCancel = 0x3,
    MbYesNo = 0x4,
    MbYesNoCancelNoToAll = 0x8,
    MbButtonsMask = 0xF,
    MbIconQuestion = 0x20,
    MbIconExclamation = 0x30,
    MbIconMask = 0xF0,
    MbUsePolicy = 0x1000,   // take the second byte from the application's policy value
    MbNextAnswer = 0x2000,  // an unshown box answers No/Cancel instead of Yes/OK
};

// The default answer of a box with these flags, given when the box is not
// shown (a script answers it, the operation is stopped, the program shuts
// down): Yes for the Yes/No kinds and OK for the others, or with
// MbNextAnswer the next button, No or Cancel.
inline int DefaultBoxAnswer(unsigned nFlags)
{
    const unsigned nButtons = nFlags & MbButtonsMask;
    const bool bYesNo = nButtons == MbYesNo || nButtons == MbYesNoCancel || nButtons == MbYesNoCancelNoToAll;
    if (nFlags & MbNextAnswer)
        return bYesNo ? MbIdNo : MbIdCancel;
    return bYesNo ? MbIdYes : MbIdOk;
}

// The settings that the core reads, with their factory values. The
// application fills this record from its stored preferences.
struct tCoreSettings {
    // Display
    double dGamma = 0.65;             // "Gamma"
    double dScalePercentile = 99.9;   // "Scale percentile"
    double dScalePercentile0 = 0.01;  // "Scale percentile0"
    bool bReverseVideo = false;       // "Reverse video"
    // Auto-scaling and gamma adjustment by kind of file.
    bool bScaleFITS = true;   // "Scale FITS images"
    bool bScaleRAW = true;    // "Scale RAW images"
    bool bScaleTIFF = false;  // "Scale TIFF images"
    bool bScaleJPEG = false;  // "Scale JPEG images"
    bool bScaleDeep = true;   // "Scale deep images"
    bool bGammaFITS = true;   // "Gamma adjust FITS images"
    bool bGammaRAW = true;    // "Gamma adjust RAW images"
    bool bGammaTIFF = false;  // "Gamma adjust TIFF images"
    bool bGammaJPEG = false;  // "Gamma adjust JPEG images"
    bool bGammaDeep = true;   // "Gamma adjust deep images"

    // Resampling: 1 bicubic, 2 bilinear.
    int nInterpolation = 1;  // "Interpolation"

    // New images
    int nSizeToAsk = 500;       // "Size to ask" (MB)
    bool bDontAskSize = false;  // "Dont ask size"
    int nRawToRGBFileType = 0;  // "Raw to RGB file type": 0 TIFF, 2 FITS

    // Image files
    int nJPEGQuality = 75;                            // "JPEG quality", 1 to 100
    std::string strCameraRawSuffixes = ";.nef;.cr2";  // "Camera Raw Suffixes"
    std::string strRawDecoderPath;                    // another camera-raw decoder; empty: look for dcraw

    // FITS and raw reading and writing parameters
    int nFITSAxisOrigin = 0;         // "FITS axis origin": 0 top left, 1 bottom left
    int nFITSColourScheme = 0;       // "FITS colour scheme": 0 by pixel, 1 by plane
    bool bFITSDataSigned = true;     // "FITS data signed"
    bool bUseDisplayCache = true;    // "Use display cache"
    int nFITSGreyscaleOpenMode = 1;  // "FITS Greyscale open mode": 1 grey, 2 raw (Bayer)
    int nBayerArray = 0;             // "Bayer array": 0 RG/GB, 1 GR/BG, 2 GB/RG, 3 BG/GR
    double dCameraMultR = 1.5;       // "Camera multiplier R"
    double dCameraMultG = 1.0;       // "Camera multiplier G"
    double dCameraMultB = 1.5;       // "Camera multiplier B"
};

// Threads. The application object lives on the GUI thread; workers, their
// row threads and the script thread call it too. The contract:
// - Settings(), IsScriptRunning() and IsOperationIdle() may be called from
//   any thread (the settings are an immutable snapshot for a run; the two
//   states are read atomically).
// - AppMessageBox, SetProgress, SetStatusText and EndProgress may be called
//   from any thread. Off the GUI thread they are handed to the GUI thread;
//   AppMessageBox then blocks until the box is answered, and returns the
//   box's default answer without waiting further when the running operation
//   is terminated or the program shuts down. A GUI thread that waits for a
//   worker (Stop, closing documents, shut-down) keeps serving these
//   requests while it waits, so it never deadlocks against a worker that
//   waits for an answer. Progress and status text are posted and not waited
//   for.
// - StopDisplayCachePass is for the GUI thread and the operation worker.
class IAppServices {
public:
    virtual ~IAppServices() = default;

    virtual const tCoreSettings& Settings() const = 0;

    // The program's message box; returns the answer (tMsgBoxAnswer). While a
    // script runs, the application may answer without showing it. Any
    // thread; see the thread contract above.
    virtual int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                              unsigned nHelpId = 0) = 0;

    // True while a script (or a command sequence built by the program) runs.
    virtual bool IsScriptRunning() const = 0;

    // Progress in the status bar: a negative value removes the control.
    virtual void SetProgress(long nValue, long nTotal, bool bPercent) = 0;
    virtual void SetStatusText(const std::string& strText) = 0;
    virtual void EndProgress() = 0;

    // Stops a running display-cache pass (and waits for it when asked)
    // before an image's display cache is cleared or its data freed.
    virtual void StopDisplayCachePass(bool bWait) = 0;

    // True while no operation runs. File readers and writers show per-row
    // progress only then; during an operation the status bar is its own.
    virtual bool IsOperationIdle() const { return true; }
};

// The interrupt check of a running operation: nonzero when the operation is
// cancelled; blocks while it is paused.
class IOpnInterrupt {
public:
    virtual ~IOpnInterrupt() = default;
    virtual int CheckOpnInterrupt() = 0;
};
