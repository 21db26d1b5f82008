/*
 * Runs the launch's dialogs one call at a time: each method gathers what its dialog needs from the
 * document, the host or the optional services, builds the dialog on the stack and shows it
 * modally. Only wxID_OK leads on to the copy into the caller's answer and a true result; any other
 * ending returns false first. The working directory passes through two helpers, so that the folder
 * dialogs start from it and hand the confirmed folder back.
 */
#include "operations/ui/LaunchDialogsWx.h"

#include "operations/ui/CombineDlg.h"
#include "operations/ui/OpnDlgs.h"
#include "operations/ui/PreprocessDlg.h"
#include "operations/launch/RegisterAnswer.h"
#include "registration/ui/RegisterParmsDlg.h"

#include <algorithm>
#include <utility>

COpnLaunchDialogs::COpnLaunchDialogs(wxWindow* pParent, ILaunchHost& host, tLaunchDialogServices services)
    : m_pParent(pParent), m_host(host), m_services(std::move(services))
{}

std::string COpnLaunchDialogs::WorkingDir() const
{
    // Calling an empty std::function throws, so a missing service yields an empty path instead.
    return m_services.workingDir ? m_services.workingDir() : std::string();
}

void COpnLaunchDialogs::SetWorkingDir(const std::string& strDir)
{
    if (m_services.setWorkingDir)
        m_services.setWorkingDir(strDir);
}

bool COpnLaunchDialogs::Calibrate(ILaunchDoc& doc, tCalibrateAnswer& a)
{
    // Stays empty without the service, and the dialog tests for that before calling it. The lambda
    // holds doc by reference, which is valid because the modal dialog ends within this call.
    std::function<bool(ILaunchDoc*, bool)> done;
    if (m_services.calibrationDone)
        done = [this, &doc](ILaunchDoc* p, bool bLinear) { return m_services.calibrationDone(doc, *p, bLinear); };
    // The references the dialog proposes: the group's images that overlap
    // this one, the largest overlap first.
    CCalibrateDlg dlg(m_pParent, doc, m_host.OverlappingDocs(doc), done, a);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    a = dlg.Answer();
    return true;
}

bool COpnLaunchDialogs::Combine(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tCombineAnswer& a)
{
    std::vector<tCombineCandidate> list;
    for (ILaunchDoc* p : candidates)
        list.push_back({p->Name(), p->DataRect(), p->Channels(), p->Bits(), p->IsBayer()});
    // The dialog knows images only by index, so the current one is looked up: third in the list
    // gives 2, absent gives -1.
    const auto it = std::find(candidates.begin(), candidates.end(), &doc);
    const int nCurrent = it == candidates.end() ? -1 : static_cast<int>(it - candidates.begin());
    CCombineDlg dlg(m_pParent, std::move(list), nCurrent);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    const CCombineDlgModel& m = dlg.Model();
    a.sources.clear();
    // The list was built in the order of the candidates, so a source index of the model is also an
    // index into candidates: 0 and 2 give the first and third image.
    for (int n : m.m_OutSources)
        a.sources.push_back(candidates[static_cast<std::size_t>(n)]);
    a.weights = m.m_OutWeights;
    a.nFunction = m.Function();
    a.nDimMode = m.m_nOutDimMode;
    a.bAbsolute = m.Absolute();
    a.nChannels = m.m_nOutChannels;
    a.nBits = m.m_nOutBits;
    a.rect = m.ResultRect();
    return true;
}

bool COpnLaunchDialogs::Merge(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tMergeAnswer& a)
{
    CMergeDlg dlg(m_pParent, doc, candidates);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    a = dlg.Answer();
    return true;
}

bool COpnLaunchDialogs::CropPad(ILaunchDoc& doc, tCropPadAnswer& a)
{
    CCropPadDlg dlg(m_pParent, doc, m_host.GroupDocs(doc.GroupId(), &doc));
    if (dlg.ShowModal() != wxID_OK)
        return false;
    a = dlg.Answer();
    return true;
}

bool COpnLaunchDialogs::Preprocess(ILaunchDoc& frame, tPreprocessAnswer& a)
{
    std::vector<ILaunchDoc*> compatible;
    if (m_services.preprocessCandidates)
        compatible = m_services.preprocessCandidates(frame);
    CPreprocessDlg dlg(m_pParent, frame, std::move(compatible), WorkingDir());
    if (dlg.ShowModal() != wxID_OK)
        return false;
    a = dlg.Answer();
    // Mode 1 is the one whose folder source becomes the new working directory; other modes leave
    // it alone.
    if (a.nMode == 1)
        SetWorkingDir(a.folder.strSource);
    return true;
}

bool COpnLaunchDialogs::RotateFlip(tRotateFlipAnswer& a)
{
    CRotateFlipDlg dlg(m_pParent);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    a = dlg.Answer();
    return true;
}

bool COpnLaunchDialogs::MaskDir(const std::string& strName, int nMode, tMaskDirAnswer& a)
{
    CMaskDirDlg dlg(m_pParent, strName, nMode, WorkingDir());
    if (dlg.ShowModal() != wxID_OK)
        return false;
    a = dlg.Answer();
    SetWorkingDir(a.strDir);
    return true;
}

bool COpnLaunchDialogs::Register(ILaunchDoc& doc, tRegisterAnswer& a)
{
    IRegisterDlgEnv* pEnv = m_services.registerEnv ? m_services.registerEnv() : nullptr;
    // The environment is tested before appDocOf runs, so pDoc is null whenever pEnv is. The single
    // test below therefore covers both dereferences in the dialog's construction.
    IAppDocument* pDoc = pEnv && m_services.appDocOf ? m_services.appDocOf(doc) : nullptr;
    if (pDoc == nullptr)
        return false;
    // The dialog starts from the image's registration values; the rest of
    // the parameter block is not shown.
    CRegisterParmsDlg dlg(m_pParent, *pEnv, *pDoc, RegisterDialogChoices(a, tRegisterDevParms{}), a.bMultiple, false,
                          a.bRawAllowed);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    RegisterAnswerFromDialog(dlg.Model(), doc, m_services.launchDocOf, a);
    return true;
}
