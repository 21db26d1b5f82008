#pragma once

#include <array>
#include <string_view>

// The FITS keywords that the program knows, with the kind of their value and
// the flags that decide which cards the program manages itself, which the user
// may edit or add, and which are carried into derived images.

// Kind of a card's value.
enum tFITSValueKind : int {
    FITSKindFromValue = 0,  // decided from the value when a card is parsed (unknown keywords)
    FITSKindInteger = 1,
    FITSKindReal = 2,
    FITSKindString = 3,
    FITSKindLogical = 4,
    FITSKindNone = 5,  // commentary and marker cards
};

// Keyword ids: the identity by which all code recognises a card.
enum tFITSKeywordId : int {
    KwAuthor = 0,
    KwBayerPat = 1,
    KwBitpix = 2,
    KwBlank = 3,
    KwBlocked = 4,
    KwBScale = 5,
    KwBUnit = 6,
    KwBZero = 7,
    KwCamMake = 8,
    KwCamModel = 9,
    KwCamMult = 10,
    KwCDelt = 11,
    KwComment = 12,
    KwCRota = 13,
    KwCRPix = 14,
    KwCRVal = 15,
    KwCType = 16,
    KwDataMax = 17,
    KwDataMin = 18,
    KwDate = 19,
    KwDateLoc = 20,
    KwDateObs = 21,
    KwEnd = 22,
    KwEpoch = 23,
    KwEquinox = 24,
    KwExposure = 25,
    KwExpTime = 26,
    KwExtend = 27,
    KwExtLevel = 28,
    KwExtName = 29,
    KwExtVer = 30,
    KwGCount = 31,
    KwGroups = 32,
    KwHistory = 33,
    KwInstrume = 34,
    KwJD = 35,
    KwNAxis = 36,
    KwNAxisN = 37,
    KwObject = 38,
    KwObserver = 39,
    KwOrigin = 40,
    KwPCount = 41,
    KwPScal = 42,
    KwPType = 43,
    KwPZero = 44,
    KwReferenc = 45,
    KwQuenMark = 46,
    KwSimple = 47,
    KwBlankKeyword = 48,
    KwTBCol = 49,
    KwTDim = 50,
    KwTDisp = 51,
    KwTelescop = 52,
    KwTemperat = 53,
    KwTFields = 54,
    KwTForm = 55,
    KwTHeap = 56,
    KwTNullInt = 57,
    KwTNullString = 58,
    KwTScal = 59,
    KwTType = 60,
    KwTUnit = 61,
    KwTZero = 62,
    KwXTension = 63,
    KwOther = 64,
};

struct tFITSKeyword {
    int nId = KwOther;
    std::string_view strName;  // at most 8 characters; an indexed keyword without its number
    int nKind = FITSKindFromValue;
    bool bIndexed = false;     // carries a number 1..n behind its name (NAXIS1)
    bool bStructural = false;  // produced by the program from the image; never copied, deleted or added
    bool bEditable = false;    // the user may change the value
    bool bListed = false;      // offered in the header editor's keyword list (when not structural)
    bool bCarried = false;     // copied from a source image's header into a result's header
};

inline constexpr int FITSKnownKeywords = 64;  // rows 0..63; row 64 is every other keyword
inline constexpr int FITSOtherRow = 64;

namespace fits_detail {
constexpr tFITSKeyword Kw(int nId, std::string_view strName, int nKind, bool bIndexed, bool bStructural, bool bEditable,
                          bool bListed, bool bCarried)
{
    return tFITSKeyword{nId, strName, nKind, bIndexed, bStructural, bEditable, bListed, bCarried};
}
inline constexpr int I = FITSKindInteger, R = FITSKindReal, S = FITSKindString, L = FITSKindLogical, N = FITSKindNone;
}  // namespace fits_detail

// The table in row order. A name is looked up in this order, so the first of
// two rows with the same name wins (plain NAXIS before NAXISn, the integer
// TNULL before the string one).
inline constexpr std::array<tFITSKeyword, 65> FITSKeywordTable = [] {
    using namespace fits_detail;
    //                   id  name        kind  index  struct edit   listed carried
    return std::array<tFITSKeyword, 65>{
        Kw(KwAuthor, "AUTHOR", S, false, false, true, true, true),
        Kw(KwBitpix, "BITPIX", I, false, true, false, true, false),
        Kw(KwBlank, "BLANK", I, false, false, true, true, true),
        Kw(KwBlocked, "BLOCKED", L, false, false, true, true, true),
        Kw(KwBScale, "BSCALE", R, false, false, true, true, false),
        Kw(KwBUnit, "BUNIT", S, false, false, true, true, true),
        Kw(KwBZero, "BZERO", R, false, false, true, true, false),
        Kw(KwCDelt, "CDELT", R, true, false, true, true, true),
        Kw(KwComment, "COMMENT", N, false, false, true, true, true),
        Kw(KwCRota, "CROTA", R, true, false, true, true, true),
        Kw(KwCRPix, "CRPIX", R, true, false, true, true, true),
        Kw(KwCRVal, "CRVAL", R, true, false, true, true, true),
        Kw(KwCType, "CTYPE", S, true, false, true, true, true),
        Kw(KwDataMax, "DATAMAX", R, false, false, true, true, true),
        Kw(KwDataMin, "DATAMIN", R, false, false, true, true, true),
        Kw(KwDate, "DATE", S, false, false, true, true, true),
        Kw(KwDateLoc, "DATE-LOC", S, false, false, true, true, true),
        Kw(KwDateObs, "DATE-OBS", S, false, false, true, true, true),
        Kw(KwEnd, "END", N, false, true, false, true, false),
        Kw(KwEpoch, "EPOCH", R, false, false, true, true, true),
        Kw(KwEquinox, "EQUINOX", R, false, false, true, true, true),
        Kw(KwExposure, "EXPOSURE", R, false, false, true, true, true),
        Kw(KwExpTime, "EXPTIME", R, false, false, true, true, true),
        Kw(KwExtLevel, "EXTLEVEL", I, false, false, true, false, true),
        Kw(KwExtend, "EXTEND", L, false, false, true, true, false),
        Kw(KwExtName, "EXTNAME", S, false, false, true, false, true),
        Kw(KwExtVer, "EXTVER", I, false, false, true, false, true),
        Kw(KwGCount, "GCOUNT", I, false, false, true, true, true),
        Kw(KwGroups, "GROUPS", L, false, false, true, false, true),
        Kw(KwHistory, "HISTORY", N, false, false, true, true, true),
        Kw(KwInstrume, "INSTRUME", S, false, false, true, true, true),
        Kw(KwJD, "JD", R, false, false, true, true, true),
        Kw(KwNAxis, "NAXIS", I, false, true, false, true, false),
        Kw(KwNAxisN, "NAXIS", I, true, true, false, true, false),
        Kw(KwObject, "OBJECT", S, false, false, true, true, true),
        Kw(KwObserver, "OBSERVER", S, false, false, true, true, true),
        Kw(KwOrigin, "ORIGIN", S, false, false, true, true, true),
        Kw(KwPCount, "PCOUNT", I, false, false, true, true, true),
        Kw(KwPScal, "PSCAL", R, true, false, true, false, true),
        Kw(KwPType, "PTYPE", S, true, false, true, false, true),
        Kw(KwPZero, "PZERO", R, true, false, true, false, true),
        Kw(KwReferenc, "REFERENC", S, false, false, true, true, true),
        Kw(KwSimple, "SIMPLE", L, false, true, false, true, false),
        Kw(KwBlankKeyword, "", N, false, false, true, true, true),
        Kw(KwTBCol, "TBCOL", I, true, false, true, false, true),
        Kw(KwTDim, "TDIM", S, true, false, true, false, true),
        Kw(KwTDisp, "TDISP", S, true, false, true, false, true),
        Kw(KwTelescop, "TELESCOP", S, false, false, true, true, true),
        Kw(KwTemperat, "TEMPERAT", R, false, false, true, true, true),
        Kw(KwTFields, "TFIELDS", I, false, false, true, false, true),
        Kw(KwTForm, "TFORM", S, true, false, true, false, true),
        Kw(KwTHeap, "THEAP", I, false, false, true, false, true),
        Kw(KwTNullInt, "TNULL", I, true, false, true, false, true),
        Kw(KwTNullString, "TNULL", S, true, false, true, false, true),
        Kw(KwTScal, "TSCAL", R, true, false, true, false, true),
        Kw(KwTType, "TTYPE", S, true, false, true, false, true),
        Kw(KwTUnit, "TUNIT", S, true, false, true, false, true),
        Kw(KwTZero, "TZERO", R, true, false, true, false, true),
        Kw(KwXTension, "XTENSION", S, false, false, true, false, true),
        Kw(KwQuenMark, "QUENMARK", N, false, false, false, false, true),
        Kw(KwBayerPat, "BAYERPAT", S, false, false, false, false, false),
        Kw(KwCamMult, "CAMMULT", R, true, false, false, false, false),
        Kw(KwCamMake, "CAMMAKE", S, false, false, false, false, false),
        Kw(KwCamModel, "CAMMODEL", S, false, false, false, false, false),
        Kw(KwOther, "", FITSKindFromValue, false, false, true, true, true),
    };
}();

// The row of a keyword id among rows 0..63; any other id gives the "other" row.
constexpr int FindFITSKeyword(int nId)
{
    for (int nRow = 0; nRow < FITSKnownKeywords; ++nRow)
        if (FITSKeywordTable[nRow].nId == nId)
            return nRow;
    return FITSOtherRow;
}

constexpr const tFITSKeyword& FITSKeywordById(int nId)
{
    return FITSKeywordTable[FindFITSKeyword(nId)];
}
