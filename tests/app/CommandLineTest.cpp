/*
 * Runs tables of parameters through ParseCommandLine and of date texts through GetBuildNumber.
 * Parsing goes on after an error, so the failing cases also fix what is still collected, such as
 * files and the script path, while the first error is the one kept. The usage text is checked to
 * hold that error on a single line.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

TEST(CommandLine, Parameters)
{
    const std::string strLong = "/data/" + std::string(1000, 'x') + ".fit";
    struct tCase {
        std::vector<std::string> params;
        bool bOK;
        bool bNoMetrics;
        std::string strScript;  // empty: none
        std::vector<std::string> files;
        std::string strError;
    };
    // A pending -script takes the next parameter that is not itself a known switch: after -script
    // -noqmx /s.txt the path is /s.txt, while -script -x makes -x the path. A second -script is an
    // error; if the first already has its path, what follows is a file.
    const tCase cases[] = {
        {{}, true, false, "", {}, ""},
        {{"b.fit", "/data/a.fit"}, true, false, "", {"b.fit", "/data/a.fit"}, ""},
        {{"a\\b/c.tif", strLong}, true, false, "", {"a\\b/c.tif", strLong}, ""},
        {{"-noqmx", "x.fit"}, true, true, "", {"x.fit"}, ""},
        {{"-script", "/s/run.txt", "x.fit"}, true, false, "/s/run.txt", {"x.fit"}, ""},
        {{"x.fit", "-script", "-noqmx", "/s.txt"}, true, true, "/s.txt", {"x.fit"}, ""},
        {{"-script", "-x"}, true, false, "-x", {}, ""},
        // Paths begin with "/": they are never switches.
        {{"/noqmx", "/script", "/x"}, true, false, "", {"/noqmx", "/script", "/x"}, ""},
        {{"-script"}, false, false, "", {}, "-script needs the path of a script"},
        {{"-noqmx", "-script"}, false, true, "", {}, "-script needs the path of a script"},
        {{"-script", "a", "-script", "b"}, false, false, "a", {"b"}, "-script given twice"},
        {{"-script", "-script", "b"}, false, false, "b", {}, "-script given twice"},
        {{"-Script", "a"}, false, false, "", {"a"}, "unknown switch \"-Script\""},
        {{"-noqmx2"}, false, false, "", {}, "unknown switch \"-noqmx2\""},
        {{"-"}, false, false, "", {}, "unknown switch \"-\""},
        {{"-x", "-y"}, false, false, "", {}, "unknown switch \"-x\""},
    };
    for (const tCase& c : cases) {
        std::string strTrace;
        // Cut to 20 characters, as one path is over 1000 long.
        for (const std::string& str : c.params)
            strTrace += "[" + str.substr(0, 20) + "] ";
        SCOPED_TRACE(strTrace);
        const CQMCommandLineInfo info = ParseCommandLine(c.params);
        EXPECT_EQ(info.m_bParseOK, c.bOK);
        EXPECT_EQ(info.m_bNoMetrics, c.bNoMetrics);
        EXPECT_EQ(info.m_strScriptPath, c.strScript);
        EXPECT_EQ(info.m_bScriptUsed, !c.strScript.empty());
        EXPECT_EQ(info.m_Files, c.files);
        EXPECT_EQ(info.m_strError, c.strError);
    }
    const std::string strUsage = CommandLineUsage("unknown switch \"-x\"");
    EXPECT_EQ(strUsage.find('\n'), std::string::npos) << "one line";
    EXPECT_NE(strUsage.find("-script"), std::string::npos);
    EXPECT_NE(strUsage.find("unknown switch"), std::string::npos);
}

TEST(CommandLine, BuildNumbers)
{
    // The number rises by one a day: 1 January 2000 is 1545, 2021 begins 7671 days later at 9216,
    // and 29 April is 118 days on, 9334. A day below ten is padded with a blank; text too short to
    // hold a date gives 0.
    const std::pair<const char*, unsigned> cases[] = {
        {"Apr 29 2021", 9334},
        {"Apr  9 2021", 9314},
        {"Jan  1 2000", 1545},
        {"Dec 31 1999", 1544},
        {"Feb 29 2024", 10370},
        {"Mar  1 2024", 10371},
        {"Xyz 29 2021", 9244},  // an unknown month counts as January
        {"apr 29 2021", 9244},  // months compare exactly
        {"", 0},
        {"Apr 29", 0},
    };
    for (const auto& [pszDate, nBuild] : cases)
        EXPECT_EQ(GetBuildNumber(pszDate), nBuild) << pszDate;
    EXPECT_GT(GetBuildNumber(), 9334u) << "this build is newer";
}
