#pragma once

// The operations, their outcome and the application's operation state:
// shared by the documents (history records, derived headers), the workers
// and the operation queue, none of which need the others for them.

// The operations. 1 appears only in the operation history.
enum tOpnType : int {
    OpnOpen = 1,
    OpnLocateStars = 2,
    OpnBuildRegMap = 3,
    OpnRegister = 4,
    OpnCalibrate = 5,
    OpnCombine = 6,
    OpnMerge = 7,
    OpnSplit = 8,
    OpnCropPad = 9,
    OpnSplitRaw = 10,
    OpnPreprocess = 11,
    OpnCaptureDisplay = 12,
    OpnRotateFlip = 13,
    OpnRegisterDir = 14,
    OpnCropPadGroup = 15,
    OpnCalibrateGroup = 16,
    OpnPreprocessBulk = 17,
    OpnMaskDir = 18,
};
inline constexpr int kOpnTypeCount = 19;

// The outcome a worker sends in its done message and returns. A failed
// worker has already shown its message.
enum tOpnResult : int {
    OpnOk = 0,
    OpnCancelled = 1,
    OpnFailed = 2,
};

// The application's operation state.
enum tOpnState : int {
    OpnIdle = 0,
    OpnRunning = 2,
    OpnPaused = 3,
};
