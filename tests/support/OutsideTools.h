#pragma once

#include <string>

// Outside programs that tests cross-check files with (fitsverify, tiffinfo,
// djpeg, cfitsio's tools).

// True when a program of that name is on the PATH.
bool HaveTool(const char* szName);

// Runs a command line built from the test's own file names (temporary
// folders, no quotes in them); returns its exit status, with its standard
// output and error in strOutput.
int RunTool(const std::string& strCommand, std::string& strOutput);
