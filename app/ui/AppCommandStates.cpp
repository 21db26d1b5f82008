/*
 * Turns one snapshot of the program's state into what a command or status pane shows. Both
 * functions depend on their arguments alone, so a caller must pass a fresh snapshot whenever the
 * state may have changed. A command starts enabled, without check or label, and its case overrides
 * only what differs. ScriptRunning() is false for a suspended script, so commands that test it
 * come back during a suspension, while Open Group and Close All test the thread itself and stay
 * disabled until it ends.
 */
#include "app/ui/AppCommandStates.h"

#include "platform/OpnTypes.h"

tCmdState AppCommandState(tAppCmd cmd, const tAppUiState& s)
{
    tCmdState st;
    switch (cmd) {
    case tAppCmd::Open:
        st.bEnable = !s.ScriptRunning();
        break;
    case tAppCmd::OpenGroup:
        st.bEnable = !s.bScriptThreadAlive;
        break;
    case tAppCmd::CloseAll:
        st.bEnable = !s.bScriptThreadAlive && s.nOpenImages > 0;
        break;
    case tAppCmd::SaveAll:
        st.bEnable = !s.ScriptRunning() && s.nOpnState != OpnRunning && s.nSavableImages > 0;
        break;
    case tAppCmd::ExecuteScript:
        // Either no thread exists and a script can start, or the thread is suspended and can
        // resume. Paused together with bScriptOpnWait means it waits for an operation, so the
        // command is disabled although its label already reads Resume.
        st.bEnable = s.nOpnState != OpnRunning && (!s.bScriptThreadAlive || (s.bScriptPaused && !s.bScriptOpnWait));
        st.text = s.bScriptThreadAlive ? "R&esume Script\tCtrl+E" : "&Execute Script\tCtrl+E";
        break;
    case tAppCmd::CropCursor:
        // Stricter than the save commands: any operation state other than idle disables it, not
        // just a running one.
        st.bEnable = s.bActiveDocHasData && s.nOpnState == OpnIdle && !s.ScriptRunning();
        st.check = s.bCropCursor;
        break;
    case tAppCmd::GroupCoords:
        st.check = s.bGroupCoords;
        break;
    case tAppCmd::ZoomInCursor:
        st.check = s.bZoomInCursor;
        break;
    case tAppCmd::ZoomOutCursor:
        st.check = s.bZoomOutCursor;
        break;
    case tAppCmd::GroupsManager:
        st.text = s.bGroupsMgrShown ? "Hide Groups &Manager\tF9" : "Show Groups &Manager\tF9";
        break;
    case tAppCmd::Save:
        st.bEnable = s.doc.bDataPresent && s.nOpnState != OpnRunning && !s.ScriptRunning() && s.doc.bImageModified;
        break;
    case tAppCmd::SaveAs:
        st.bEnable = s.doc.bDataPresent && s.nOpnState != OpnRunning && !s.ScriptRunning();
        break;
    case tAppCmd::Close:
        st.bEnable = s.doc.bPresent && !s.doc.bRequired && !s.ScriptRunning();
        break;
    case tAppCmd::Metrics:
        st.bEnable =
            !s.doc.bInOperation && !s.doc.bRequired && s.doc.bDataPresent && s.doc.bNormalType && !s.ScriptRunning();
        st.text = s.doc.bHasMetrics ? "Clear &Metrics...\tCtrl+I" : "Import &Metrics...\tCtrl+I";
        break;
    case tAppCmd::ReleaseData:
        // Pixels in memory may go only once the stars are located; with the pixels already gone
        // that test is passed, so a reload stays possible.
        st.bEnable = s.doc.bPresent && !s.ScriptRunning() && !s.doc.bInOperation && !s.doc.bRequired &&
                     (!s.doc.bDataPresent || s.doc.bStarsLocated) && !s.doc.bBayer && s.doc.bNormalType;
        st.text = s.doc.bDataPresent || !s.doc.bPresent ? "&Release Image Data\tCtrl+D" : "&Reload Image Data\tCtrl+D";
        break;
    case tAppCmd::FitsHeader:
        st.bEnable = s.doc.bPresent && s.doc.bFITSHandler && !s.doc.bCameraRaw;
        break;
    case tAppCmd::RawSuffixes:
        st.bEnable = !s.ScriptRunning();
        break;
    case tAppCmd::Preferences:
        st.bEnable = !s.ScriptRunning() && s.nOpnState == OpnIdle;
        break;
    }
    return st;
}

std::string AppPaneText(tAppPane pane, const tAppUiState& s)
{
    switch (pane) {
    case tAppPane::Coords:
        // Without an open image the pane is blank, whatever the readout still holds.
        return s.nOpenImages > 0 ? s.strPixelReadout : std::string();
    case tAppPane::Group:
        return s.bGroupCoords ? "Group" : "Image";
    case tAppPane::View:
        return "View:";
    case tAppPane::Zoom:
        return "Zoom:";
    case tAppPane::Scaling:
        return "Scaling:";
    case tAppPane::Channels:
        return "Channels:";
    case tAppPane::Type:
        return "Type:";
    case tAppPane::Gamma:
        return "Gamma:";
    case tAppPane::Script: {
        // A sequence the program built has no file to name.
        if (!s.bScriptThreadAlive || s.bCmdSequence)
            return "Script:";
        // The file's name, after the last separator.
        const std::size_t nSep = s.strScriptPath.find_last_of("/\\");
        // For "scripts/night.txt" the separator is at 7 and substr(8) gives "night.txt"; a bare
        // name is used whole.
        const std::string strName = nSep == std::string::npos ? s.strScriptPath : s.strScriptPath.substr(nSep + 1);
        const bool bSuspended = !s.bScriptOpnWait && s.bScriptPaused;
        return "Script: " + strName + (bSuspended ? " (suspended)" : " (running)");
    }
    }
    return {};
}
