/*
 * Turns the start parameters into flags, a script path and a list of image files, and computes the
 * build number from the compile date. ParseCommandLine feeds the parameters in order to
 * ParseParam, whose m_bAwaitingScript carries the state from "-script" to the parameter after it.
 * Finish must come last, because only then is a missing script path known.
 */
#include "app/CommandLine.h"

#include "imagedata/Numbers.h"

#include <charconv>

void CQMCommandLineInfo::ParseParam(std::string_view strParam)
{
    // Parsing goes on after an error, but later errors do not replace the text of the first.
    auto fail = [this](std::string strError) {
        if (m_bParseOK)
            m_strError = std::move(strError);
        m_bParseOK = false;
    };
    const bool bSwitch = strParam.starts_with('-');
    const std::string_view strSwitch = bSwitch ? strParam.substr(1) : std::string_view();
    if (bSwitch && strSwitch == "noqmx") {
        m_bNoMetrics = true;
    } else if (bSwitch && strSwitch == "script") {
        // This test comes before the path branch, so "-script -script" is refused and the second
        // one is not taken as a path.
        if (m_bScriptUsed || m_bAwaitingScript)
            fail("-script given twice");
        else
            m_bAwaitingScript = true;
    } else if (m_bAwaitingScript) {
        // Standing ahead of the unknown-switch branch lets a script path begin with "-": "-script
        // -run.txt" gives the path "-run.txt".
        m_strScriptPath = strParam;
        m_bScriptUsed = true;
        m_bAwaitingScript = false;
    } else if (bSwitch) {
        // A lone "-" ends here as well, as a switch with an empty name.
        fail("unknown switch \"" + std::string(strParam) + "\"");
    } else {
        m_Files.emplace_back(strParam);
    }
}

bool CQMCommandLineInfo::Finish()
{
    if (m_bAwaitingScript && m_bParseOK) {
        m_strError = "-script needs the path of a script";
        m_bParseOK = false;
    }
    return m_bParseOK;
}

CQMCommandLineInfo ParseCommandLine(std::span<const std::string> params)
{
    CQMCommandLineInfo info;
    for (const std::string& strParam : params)
        info.ParseParam(strParam);
    info.Finish();
    return info;
}

std::string CommandLineUsage(const std::string& strError)
{
    return "QuenMark: " + strError + "; usage: QuenMark [-noqmx] [-script SCRIPT] [IMAGE...]";
}

unsigned GetBuildNumber(std::string_view strDate)
{
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (strDate.size() < 11)
        return 0;
    int nMonth = 1;
    for (int n = 0; n < 12; ++n)
        if (strDate.substr(0, 3) == Months[n])
            nMonth = n + 1;
    // Day in characters 5 and 6 (" 9" or "29"), year in the last four.
    auto readInt = [](std::string_view str) {
        while (!str.empty() && str.front() == ' ')
            str.remove_prefix(1);
        // from_chars does not skip blanks, hence the loop above. It leaves n at 0 when there are
        // no digits.
        int n = 0;
        std::from_chars(str.data(), str.data() + str.size(), n);
        return n;
    };
    const int nDay = readInt(strDate.substr(4, 2));
    const int nYear = readInt(strDate.substr(strDate.size() - 4));
    // "Apr 29 2021" has the Julian day number 2459334 and so gives 9334.
    return static_cast<unsigned>(DateToJulianDay(nYear, nMonth, nDay) - 2450000);
}

unsigned GetBuildNumber()
{
    // __DATE__ is the day this source file was compiled, so a build that reuses its object file
    // keeps the older number.
    return GetBuildNumber(__DATE__);
}
