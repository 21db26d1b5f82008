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

private:
    CardList m_Cards;
    CFITSParms m_Parms;
};

// The text of the axis-origin comment of the default header.
std::string FITSAxisOriginComment(int nAxisOrigin);
