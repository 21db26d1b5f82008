#pragma once

#include "documents/OpnParms.h"
#include "imagefiles/FITSDesc.h"

#include <optional>
#include <string>
#include <vector>

// The record that a result image's FITS header keeps of how the image was
// made: the operation's HISTORY block. The operation history and the groups
// reach it through the two small interfaces below, so that this code needs
// neither the application nor its images array.

// Roles of an image in an operation's history record.
enum tHistoryDocRole : int {
    HistoryResult = 1,
    HistorySource = 2,
    HistorySecondSource = 3,
};

// One image of an operation as the history keeps it.
struct tHistoryDocInfo {
    int nRole = HistorySource;
    bool bDocOpen = false;  // the record still has its document
    std::string strTitle;
    std::string strPath;  // empty while the image was never saved
    int nChannel = 0;     // split results: 1 red, 2 green, 3 blue
    int nImageType = 0;   // tImageType of the image (dark frame, flat field...)
    COpnParms OpnParms;   // its copy of the operation parameters
};

// An operation's history record.
class IOpnHistoryRecord {
public:
    virtual ~IOpnHistoryRecord() = default;
    virtual int OpnType() const = 0;                        // tOpnType
    virtual int Value() const = 0;                          // Register: the reference group's index
    virtual std::vector<tHistoryDocInfo> Docs() const = 0;  // in record order
};

// The names of the groups of images.
class IGroupNames {
public:
    virtual ~IGroupNames() = default;
    // The name of a group; none for an index outside the groups.
    virtual std::optional<std::string> GroupName(int nGroup) const = 0;
};

// Adds ahead of END: for a raw split the BAYERPAT card that keeps the result
// from being read as a raw image, the program's QUENMARK marker and the
// operation's HISTORY cards. False (with nothing added) when the record
// names a reference group that does not exist.
bool AddHistoryCards(CFITSDesc& header, const IOpnHistoryRecord& record, const IGroupNames& groups);

// The description of a Combine run: readable ("Median/Union/Bicubic/Relative[1,0.5]")
// or numeric ("3/0/1/16/0[1,0.5]"); the weights only when one of them is not 1.
std::string FormatCombineParms(const COpnParms& parms, bool bText);
