#pragma once

#include "imagefiles/FITSCard.h"
#include "imagefiles/FITSParms.h"

#include <list>

class CImageDesc;

// A document's FITS header: its cards in file order and its FITS settings.
// The list keeps positions stable, so callers insert cards at positions found
// by walking it.
class CFITSDesc {
public:
    using CardList = std::list<CFITSCard>;
    using Position = CardList::iterator;

    CFITSDesc() = default;
    explicit CFITSDesc(const CFITSParms& parms) : m_Parms(parms) {}
    // The default header of an image: SIMPLE, BITPIX, NAXIS and its axes,
    // BZERO, BSCALE, EXTEND, the raw cards of a Bayer image, the axis-origin
    // comment and END.
    CFITSDesc(const CFITSParms& parms, const CImageDesc& desc);

    CardList& Cards() { return m_Cards; }
    const CardList& Cards() const { return m_Cards; }
    CFITSParms& Parms() { return m_Parms; }
    const CFITSParms& Parms() const { return m_Parms; }

    // The first card with the keyword id and, unless nIndex is -1, that index.
    CFITSCard* FindCard(int nId, int nIndex = -1);
    const CFITSCard* FindCard(int nId, int nIndex = -1) const;
    Position Find(int nId, int nIndex = -1);
    // The END card, or the end of the list when there is none.
    Position EndCard();
    // Inserts a card directly ahead of END (at the end when there is none).
    Position InsertBeforeEnd(CFITSCard card);

    // Switches between colour by pixels (0) and by planes (1): stores the
    // layout and moves the values and comments of the three axis cards of a
    // colour header to match. A one-channel header only stores the layout.
    void SetColourLayout(int nLayout);

    // Cards that record where a result image came from.
    //
    // Splits a text into commentary cards of the keyword, at most 70
    // characters each (broken after the last blank or path separator among
    // characters 21 to 70 where there is one), inserted after the position
    // (at the end when it is the list's end), which then moves to the last
    // card inserted.
    void InsertTextCards(Position& pos, int nId, std::string_view strText);
    // One source block ahead of END: a separator, the source's name, a
    // summary of its BITPIX and axes and, unless bSummaryOnly, copies of its
    // descriptive cards; closed by "<End copied data>". Nothing without a
    // source header. A valued keyword that the header already has is not
    // copied again.
    void AddSourceHeader(std::string_view strSourceName, const CFITSDesc* pSource, bool bSummaryOnly);
    // Copies the source's cards whose keyword is carried over, in order,
    // ahead of the card that precedes END (the close of the last source
    // block); commentary cards always, valued ones unless the header
    // already has that keyword.
    void AddCarriedCards(const CFITSDesc& source);
    // For a one-channel image with a Bayer pattern: sets (and adds where
    // missing) BAYERPAT and CAMMULT1..3 from the description. True when a
    // card was added or a value changed.
    bool UpdateRawCards(const CImageDesc& desc);

private:
    CardList m_Cards;
    CFITSParms m_Parms;
};

// The text of the axis-origin comment of the default header.
std::string FITSAxisOriginComment(int nAxisOrigin);
