#pragma once

// How an image view looks at its image: the view modes and their names.
enum tViewMode : int {
    ViewNormal = 0,
    ViewStars = 1,       // stars only: everything outside the stars mask black
    ViewBackground = 2,  // background only: the stars black
    ViewMultiple = 3,    // this image red, partners green and blue
    ViewDifference = 4,  // absolute difference from a reference
};

inline constexpr const char* ViewModeNames[5] = {"Normal", "Stars", "Background", "Multiple", "Difference"};

inline const char* ViewModeName(int nMode)
{
    return nMode >= 0 && nMode < 5 ? ViewModeNames[nMode] : "";
}

// The number of the single-key command that selects these channels: all
// three 0, red 1, green 2, blue 3, red and green 4, red and blue 5, green
// and blue 6; none 0 (the Channels pane) or -1 (Display Details, bNoneIsMinus).
int ChannelSelection(bool bRed, bool bGreen, bool bBlue, bool bNoneIsMinus = false);
// The letters of the channels that are on ("RGB", "RB", ...).
const char* ChannelLetters(bool bRed, bool bGreen, bool bBlue);
