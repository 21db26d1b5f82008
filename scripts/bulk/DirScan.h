#pragma once

#include <string>
#include <string_view>
#include <vector>

class IOpnInterrupt;

// Orders file paths as the directory workers list them: by their text
// without regard to ASCII case, and paths that differ only in case by their
// exact bytes, so the order never depends on the order the file system
// lists a directory in.
bool NameLess(std::string_view a, std::string_view b);

// What ScanImageDir found and left out.
struct tScanReport {
    bool bCancelled = false;
    int nUnreadable = 0;  // entries or directories that could not be read
};

// Appends the absolute paths, each under its directory's canonical path, of
// the image files (TIFF, JPEG, FITS and the
// camera-raw suffixes, by extension) of the directory: its files in NameLess
// order, then, with bRecurse, each subdirectory in NameLess order, depth
// first. Hidden entries (a name beginning with '.'), FIFOs, devices and
// sockets are left out, as is the file whose canonical path equals the
// canonical excluded path (compared exactly). Symbolic links are followed,
// but a directory already visited is never entered again, so a link loop
// ends. The process's current directory is not touched. pInterrupt (may be
// null) is asked before each entry; a cancel stops the scan.
tScanReport ScanImageDir(IOpnInterrupt* pInterrupt, const std::string& strDirectory, bool bRecurse,
                         const std::string& strExcluded, std::string_view strRawSuffixes,
                         std::vector<std::string>& result);
