/*
 * Passes a dialog's refusal text to the program's exclamation message box.
 */
#include "imagefiles/ui/DialogMessages.h"

#include "platform/MessageBoxes.h"

void ShowDialogMessage(const std::string& strText)
{
    ProgramMessageBox(strText, "QuenMark", MbOk | MbIconExclamation | MbShowAlways);
}
