#pragma once

#include "operations/launch/Launch.h"
#include "app/dialogs/RegisterParmsModel.h"

#include <functional>

// The registration dialog and the Register launch speak of the same run in
// two forms: the dialog's choices over the program's documents, and the
// launch's answer over its own. These turn one into the other.

// The dialog's starting choices: the answer's registration values over the
// given parameter block (its ignore-previous flag and noise compensation
// are the answer's).
tRegChoices RegisterDialogChoices(const tRegisterAnswer& a, const tRegisterDevParms& block);

// Fills the answer from the dialog's model after its OK. doc is the image
// the dialog was shown for; docOf gives the launch's document of one of the
// dialog's (null: none). The values, the multiple-view choice and, by the
// mode, the single-source fields (reference group, geometry image, close
// source, an earlier result to display) or the directory fields are set.
void RegisterAnswerFromDialog(const CRegisterParmsModel& m, ILaunchDoc& doc,
                              const std::function<ILaunchDoc*(IAppDocument*)>& docOf, tRegisterAnswer& a);
