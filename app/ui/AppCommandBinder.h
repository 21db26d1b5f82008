#pragma once

#include "app/ui/AppCommandStates.h"
#include "view/Texts.h"

#include <functional>

class wxEvtHandler;

// Answers the update-UI events of the application's own commands on the
// handler that sees them first (the document manager of the main frame): enabled, checked and labelled as
// AppCommandState says for the program's state at that moment.
void BindAppCommandStates(wxEvtHandler& frame, std::function<tAppUiState()> state);

class CMainFrame;

// Gives the main frame's panes the application's texts: the top bar's seven
// and the group and readout panes below. With the active view's texts the
// top bar's type, view, channels, zoom, scaling and gamma panes take those
// instead. A pane is written only when its text changes.
void ApplyAppPanes(CMainFrame& frame, const tAppUiState& state, const tPaneTexts* pViewPanes = nullptr);

// The menu and tool id of an application command.
int AppCommandId(tAppCmd cmd);
