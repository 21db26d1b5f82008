/*
 * Looks for outside programs on the PATH and runs them through the shell, capturing what they
 * print.
 */
#include "tests/support/OutsideTools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

bool HaveTool(const char* szName)
{
    const char* szPath = std::getenv("PATH");
    std::stringstream dirs(szPath ? szPath : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / szName))
            return true;
    return false;
}

int RunTool(const std::string& strCommand, std::string& strOutput)
{
    strOutput.clear();
    // The redirection is appended to the command text, so in a pipeline it covers only the last
    // program.
    std::FILE* pPipe = popen((strCommand + " 2>&1").c_str(), "r");
    if (!pPipe)
        return -1;
    char buf[4096];
    size_t n;
    // Reading to the end before pclose keeps a talkative program from blocking on a full pipe.
    while ((n = std::fread(buf, 1, sizeof buf, pPipe)) > 0)
        strOutput.append(buf, n);
    return pclose(pPipe);
}
