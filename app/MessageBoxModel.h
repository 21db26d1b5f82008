#pragma once

#include "platform/AppSeam.h"

#include "platform/MessageBoxes.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// The rules of the program's message box, apart from its window: whether a
// call shows the box while a script runs, its default answer, its buttons,
// icon and help context, the word wrap of its text and the placement of its
// buttons. The box window (app/ui) and tests both use these.

// The program's own flag bits, above the button and icon values of
// platform/AppSeam.h.
enum : unsigned {
    AMB_YESNOALLCANCEL = MbYesNoCancelNoToAll,
    AMB_SHOW_SEQUENCE = 0x0100,         // show while a command sequence built by the program runs
    AMB_SHOW_SCRIPT = 0x0200,           // show while a script file runs
    AMB_AUTOCLOSE_SEQUENCE = 0x0400,    // as AMB_SHOW_SEQUENCE, closing after 20 seconds
    AMB_AUTOCLOSE_SCRIPT = 0x0800,      // as AMB_SHOW_SCRIPT, closing after 20 seconds
    AMB_USE_POLICY = MbUsePolicy,       // take the four bits above from the box policy
    AMB_DEFAULT_SECOND = MbNextAnswer,  // the default answer is No/Cancel
    AMB_POLICY_MASK = 0x0F00,
};

static_assert(MbShowAlways == (AMB_SHOW_SEQUENCE | AMB_SHOW_SCRIPT));

// The box policy at start-up: boxes that follow it are shown during a
// command sequence and not during a script file.
inline constexpr unsigned kBoxPolicyStartUp = AMB_SHOW_SEQUENCE;

// The button of "No to all"; it answers MbIdNo. Help answers nothing.
inline constexpr int kBoxIdNoToAll = 1487;
inline constexpr int kBoxIdHelp = 57670;

// How long a box that closes by itself stays up.
inline constexpr int kBoxAutoCloseMs = 20000;

// What the script state means for one call.
struct tBoxScriptState {
    bool bScriptThreadAlive = false;  // a script or command sequence runs
    bool bCmdSequence = false;        // it is a sequence the program built
    unsigned nBoxPolicy = kBoxPolicyStartUp;
};

struct tBoxDecision {
    bool bShow = true;        // false: return nDefault without showing anything
    bool bAutoClose = false;  // close by itself after kBoxAutoCloseMs with nDefault
    int nDefault = MbIdOk;
};

// The default answer of a call: Yes for Yes/No boxes and OK for every other
// button set; with AMB_DEFAULT_SECOND, No and Cancel.
int BoxDefaultAnswer(unsigned nFlags);

// Whether a run is unattended, from the value of QUENMARK_UNATTENDED (null
// when unset): set to anything but "" or "0". The message-box service reads
// the variable once, at its start.
bool IsUnattendedValue(const char* szValue);

// The answer of a box in an unattended run: writes "Caption: text" as one
// line to err and returns the box's default answer.
int UnattendedBoxAnswer(const std::string& strText, const std::string& strCaption, unsigned nFlags, std::ostream& err);

// Whether and how a call shows its box. Without a script thread the box is
// always shown and waits for the user.
tBoxDecision DecideAppMessageBox(unsigned nFlags, const tBoxScriptState& state);

// The buttons from left to right (answer ids, kBoxIdNoToAll, kBoxIdHelp).
// Unknown button sets show OK; Help comes last when a help id is given.
std::vector<int> BoxButtons(unsigned nFlags, unsigned nHelpId);

enum class tBoxIcon { Application, Question, Exclamation };
tBoxIcon BoxIconOf(unsigned nFlags);

// The help context of a box's Help button: dialog and message ids below
// 32000 live at 0x20000 and above, command ids at 0x10000 and above.
unsigned BoxHelpContext(unsigned nHelpId);

// Word-wraps a message into lines no wider than nLimit (measured by
// measure, in the box font). Line breaks ("\n", "\r\n" or a lone "\r") end
// lines; a long line is cut after its last blank, else after its last '.',
// '/' or '\\', else before the character that reaches the limit. Every line
// holds at least one character, so a limit narrower than one character
// still ends, and multi-byte UTF-8 characters are never split.
std::vector<std::string> WrapBoxText(std::string_view strText, int nLimit,
                                     const std::function<int(std::string_view)>& measure);
