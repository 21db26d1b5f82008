/*
 * Carries registration settings both ways between a launch's answer and the registration dialog's
 * model. Before the dialog, RegisterDialogChoices lays the answer's values over a parameter block;
 * after its OK, RegisterAnswerFromDialog reads the model back. The latter fills the common values
 * first, then splits by mode and resets what belongs to the mode not taken, so a reused answer
 * keeps nothing stale from it.
 */
#include "operations/launch/RegisterAnswer.h"

tRegChoices RegisterDialogChoices(const tRegisterAnswer& a, const tRegisterDevParms& block)
{
    tRegChoices c;
    c.block = block;
    c.block.m_bIgnorePrevious = a.values.bIgnorePrevious ? 1 : 0;
    c.block.m_nNoiseCompensation = a.values.nNoise;
    c.nDisplaceFn = a.values.nFunction;
    c.nInterpolation = a.values.nInterpolation;
    c.nDimensionSpec = a.values.nDimMode;
    return c;
}

void RegisterAnswerFromDialog(const CRegisterParmsModel& m, ILaunchDoc& doc,
                              const std::function<ILaunchDoc*(IAppDocument*)>& docOf, tRegisterAnswer& a)
{
    // Gives null for a missing document and also for an empty docOf, which would throw if called.
    auto launchDoc = [&docOf](IAppDocument* p) { return p != nullptr && docOf ? docOf(p) : nullptr; };
    const tRegChoices& c = m.Choices();
    a.values.nFunction = c.nDisplaceFn;
    a.values.nInterpolation = c.nInterpolation;
    a.values.nDimMode = c.nDimensionSpec;
    a.values.bIgnorePrevious = c.block.m_bIgnorePrevious != 0;
    a.values.nNoise = c.block.m_nNoiseCompensation;
    a.bMultiple = m.MultiView();
    a.pGeometry = launchDoc(m.MatchedDocument());
    // Cleared first, so that only the Display action below can set it.
    a.pDisplay = nullptr;
    a.bDirectory = m.Mode() == 1;
    if (!a.bDirectory) {
        a.nRefGroup = m.ReferenceGroup();
        a.bClose = m.CloseSource();
        // "Display" ends the dialog on an earlier result: it is shown and
        // nothing is registered.
        if (m.Action() == 0)
            a.pDisplay = launchDoc(m.DisplayedResult());
        a.bSuppress = false;
        a.bulk = tBulkData{};
        return;
    }
    const CRegisterParmsModel::tBulk& b = m.Bulk();
    a.nRefGroup = doc.GroupId();
    a.bClose = false;
    a.bSuppress = b.bSuppressMessages;
    a.bulk = tBulkData{};
    // The reference image: the one chosen for the dimension match, else
    // the image the dialog was shown for.
    a.bulk.pFrame = a.pGeometry != nullptr ? a.pGeometry : &doc;
    a.bulk.bSave = b.bSave;
    // Destination, closing and releasing count only when results are saved; without saving they
    // end up empty or false, whatever the dialog's boxes say.
    a.bulk.strDest = b.bSave ? b.strSaveDir : std::string();
    a.bulk.strSource = b.strSourceDir;
    a.bulk.bSubdirs = b.bSubdirectories;
    a.bulk.bCloseDone = b.bSave && b.bCloseRegistered;
    a.bulk.bReleaseData = b.bSave && b.bRelease;
    a.bulk.bApplyRaw = b.bRawParmsAllowed && b.bApplyRawParms;
}
