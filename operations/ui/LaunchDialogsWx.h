#pragma once

#include "operations/launch/Launch.h"
#include "app/dialogs/RegisterParmsModel.h"

#include <functional>
#include <string>
#include <vector>

class wxWindow;

// What the dialogs need of the program beyond the launch's interfaces.
struct tLaunchDialogServices {
    // The image was already calibrated against the reference with the
    // current interpolation and the linear choice (the history's check).
    std::function<bool(ILaunchDoc& image, ILaunchDoc& reference, bool bLinear)> calibrationDone;
    // The open images a calibration frame can be applied to.
    std::function<std::vector<ILaunchDoc*>(ILaunchDoc& frame)> preprocessCandidates;
    // The application's working directory, read when a folder dialog opens
    // and written after its OK.
    std::function<std::string()> workingDir;
    std::function<void(const std::string&)> setWorkingDir;
    // The registration dialog's side in the program: the groups, images and
    // history it reads (null: the dialog cannot be shown), its document of a
    // launch's image and the launch's image of one of its documents.
    std::function<IRegisterDlgEnv*()> registerEnv;
    std::function<IAppDocument*(ILaunchDoc&)> appDocOf;
    std::function<ILaunchDoc*(IAppDocument*)> launchDocOf;
};

// The launch's dialogs as windows: each call shows its dialog modally over
// the parent and fills the answer only when the user confirmed it.
class COpnLaunchDialogs : public ILaunchDialogs {
public:
    COpnLaunchDialogs(wxWindow* pParent, ILaunchHost& host, tLaunchDialogServices services);

    bool Calibrate(ILaunchDoc& doc, tCalibrateAnswer& a) override;
    bool Combine(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tCombineAnswer& a) override;
    bool Merge(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tMergeAnswer& a) override;
    bool CropPad(ILaunchDoc& doc, tCropPadAnswer& a) override;
    bool Preprocess(ILaunchDoc& frame, tPreprocessAnswer& a) override;
    bool RotateFlip(tRotateFlipAnswer& a) override;
    bool MaskDir(const std::string& strName, int nMode, tMaskDirAnswer& a) override;
    bool Register(ILaunchDoc& doc, tRegisterAnswer& a) override;

private:
    std::string WorkingDir() const;
    void SetWorkingDir(const std::string& strDir);

    wxWindow* m_pParent;
    ILaunchHost& m_host;
    tLaunchDialogServices m_services;
};
