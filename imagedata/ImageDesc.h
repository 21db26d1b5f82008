#pragma once

#include "imagedata/ImageRect.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CMask;

// The description of one image without its pixels: shape and sample
// format, place in its group's coordinates, bounding box of the crop mask,
// text metadata, colour profile, and the Bayer pattern with the colour
// multipliers of a raw sensor image. Every file reader fills one, every
// image object holds one and every result image starts from a copy.
//
// Copying (construction or assignment) copies the geometry only: numbers
// (physical size included), origin, mask box, Bayer pattern, multipliers and profile. The copy has
// empty texts, no mask and a mask box that must be computed again.
class CImageDesc {
public:
    int m_nChannels = 0;  // samples per pixel: 1 or 3 (a Bayer image has 1)
    int m_nBits = 0;      // bits per sample in memory: 8 or 16
    int m_nMaxValue = 0;  // largest sample value
    int m_nXRes = 0;      // pixels per inch
    int m_nYRes = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    // Physical size of the image (height, then width) in the unit of the
    // resolutions: what an operation that makes a new image from others
    // states for its result; 0 when not known. Part of the geometry.
    double m_dPhysHeight = 0.0;
    double m_dPhysWidth = 0.0;
    int m_nOriginRow = 0;  // the top-left pixel in group coordinates
    int m_nOriginCol = 0;
    bool m_bMaskBoxSet = false;  // m_rcMaskBox has been computed
    tImageRect m_rcMaskBox;      // bounding box of the crop mask, image coordinates

    // Texts, UTF-8 (TIFF tags 269, 270, 306, 305, 315, 33432, 271, 272).
    std::string m_strDocName;
    std::string m_strDescription;
    std::string m_strDateTime;
    std::string m_strSoftware;
    std::string m_strArtist;
    std::string m_strCopyright;
    std::string m_strMake;
    std::string m_strModel;

    // The colour profile block (TIFF tag 34675); empty when there is none.
    std::vector<std::uint8_t> m_Profile;

    int m_nBayerPattern = -1;             // -1 none, 0 "RG/GB", 1 "GR/BG", 2 "GB/RG", 3 "BG/GR"
    double m_dMult[3] = {1.0, 1.0, 1.0};  // red, green, blue multipliers of a Bayer image

    // The crop mask attached to the record (the matrix's crop mask); not owned.
    CMask* m_pMask = nullptr;

    explicit CImageDesc(CMask* pMask = nullptr) : m_pMask(pMask) {}
    CImageDesc(const CImageDesc& other) { CopyGeometry(other); }
    CImageDesc& operator=(const CImageDesc& other);
    ~CImageDesc() = default;

    int ProfileLen() const { return static_cast<int>(m_Profile.size()); }

    // Copies the numbers, origin, mask box, Bayer pattern, multipliers and
    // profile; clears m_bMaskBoxSet and detaches the mask. Texts stay.
    void CopyGeometry(const CImageDesc& other);
    // True when both profiles have the same length of at least 128 bytes and
    // agree after their 128-byte headers.
    bool SameProfile(const CImageDesc& other) const;
    // True when the record has no profile or has the same profile as every
    // description in the list.
    bool SameProfileAsDescs(std::span<const CImageDesc* const> others) const;

    // Computes the bounding box of the pixels inside the mask once (until
    // m_bMaskBoxSet is cleared). Only rows and columns inside the mask's
    // bounds are looked at; an empty mask gives an empty box at the bounds'
    // corner. With bTrim the record is cut to the box (size and origin).
    void FitToMask(const CMask& mask, bool bTrim);

    // The image's rectangle in group coordinates: origin plus mask box when
    // a mask is attached, else origin plus size.
    tImageRect GetImageRect();

    // Sets origin, width and height to a rectangle chosen by nMode:
    // 1 the other's rectangle when the two overlap, else an empty one at the
    // record's origin; 2 union; 3 intersection; 4 and 5 the union and the
    // intersection of the rectangles of groupDescs (the descriptions of the
    // group's open images, collected by the caller; the record's own
    // rectangle takes no part); any other mode leaves the record unchanged.
    void CombineRects(CImageDesc* pOther, int nMode, std::span<CImageDesc* const> groupDescs = {});
};
