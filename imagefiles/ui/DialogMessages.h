#pragma once

#include <functional>
#include <string>

// How the image-file dialogs show a refusal: the program's message box by
// default (a plain OK box); tests and the application may put another in.
using tDialogMessage = std::function<void(const std::string& strText)>;

// A plain OK message box over the parent.
void ShowDialogMessage(const std::string& strText);
