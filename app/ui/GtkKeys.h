#pragma once

// GTK gives F10 to the menu bar of every window (its gtk-menu-bar-accel
// setting), so the program's own F10 command and Shift+F10 would never
// arrive. This clears the setting for the process; the menus still open
// with the mouse and their Alt mnemonics. Call after the display is open.
void ReleaseMenuBarKey();
