#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The program's command line: image files to open, "-noqmx" (open them
// without their metrics files) and "-script PATH" (run that script, then end
// with its result as exit code).
//
// Only "-" starts a switch, so that absolute paths, which begin with "/",
// are files. Switches are compared exactly and case-sensitively. The
// parameter after "-script" is its path whatever it looks like, except that
// "-noqmx" there still counts as the switch. Paths are kept as given.
class CQMCommandLineInfo {
public:
    // Takes the next parameter.
    void ParseParam(std::string_view strParam);
    // After the last parameter: a "-script" still waiting for its path is
    // an error. True when the command line is usable.
    bool Finish();

    bool m_bParseOK = true;
    bool m_bNoMetrics = false;
    bool m_bScriptUsed = false;
    bool m_bAwaitingScript = false;
    std::string m_strScriptPath;
    std::vector<std::string> m_Files;  // in the order given
    std::string m_strError;            // the first error, for the usage message
};

// Parses the parameters after the program's name.
CQMCommandLineInfo ParseCommandLine(std::span<const std::string> params);

// The exit code of a start-up refused for its command line.
inline constexpr int kExitUsage = 64;
// The exit code of a "-script" start that found the program already running
// with the same settings folder: the script was not run (the script's own
// code for a run that could not start).
inline constexpr int kExitScriptNotRun = 5;

// The one line that a refused command line prints: what was wrong and how
// the program is called.
std::string CommandLineUsage(const std::string& strError);

// The build number: the Julian day number of the build date minus 2450000.
// The date is the compiler's text "Apr 29 2021" (month, day padded to two
// characters, year); an unknown month counts as January. A text too short
// to hold a date gives 0.
unsigned GetBuildNumber(std::string_view strDate);
// The build number of this build.
unsigned GetBuildNumber();
