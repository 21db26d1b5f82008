/*
 * Builds and edits the list of header cards that describes an image in a FITS file. The
 * constructor lays down the structural, scaling and optional raw data cards and closes with END;
 * later insertions look END up and go ahead of it, so that it stays last. When cards are merged
 * from a source header, a valued keyword already in the list wins over the incoming one. Positions
 * are held across insertions, so the list type must keep its iterators valid when a card is
 * inserted.
 */
#include "imagefiles/FITSDesc.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/ImageDesc.h"

#include <algorithm>

namespace {

const char* const MultComments[3] = {
    "R channel multiplier (QuenMark)",
    "G channel multiplier (QuenMark)",
    "B channel multiplier (QuenMark)",
};

// True when the header already has a valued card with this card's keyword:
// a second one would contradict or repeat it, readers take only one, and
// checkers warn about every keyword that is duplicated.
bool HasValuedKeyword(const CFITSDesc::CardList& cards, const CFITSCard& card)
{
    // Commentary cards may repeat, so they never count as duplicates.
    if (card.Kind() == FITSKindNone)
        return false;
    // The comparison uses the written keyword, not the id: it includes the index, so NAXIS1 and
    // NAXIS2 stay distinct, and it tells apart the unknown keywords, which share the id KwOther.
    const std::string strKeyword = card.GetKeywordText();
    return std::any_of(cards.begin(), cards.end(), [&](const CFITSCard& other) {
        return other.Kind() != FITSKindNone && other.GetKeywordText() == strKeyword;
    });
}

// An nIndex of -1 accepts the first card with the id, whatever its index. Another index matches
// only cards whose keyword is indexed.
bool Matches(const CFITSCard& card, int nId, int nIndex)
{
    return card.Id() == nId && (nIndex == -1 || (card.Keyword().bIndexed && card.Index() == nIndex));
}

}  // namespace

// Only 1 means bottom left; every other value is described as top left.
std::string FITSAxisOriginComment(int nAxisOrigin)
{
    return std::string("Image axis origin is ") + (nAxisOrigin == 1 ? "bottom left" : "top left");
}

// The order of the pushes is the order of the cards in the header. A 640 x 480 image gets the axes
// (640, 480) when grey, (640, 480, 3) when colour is stored by planes and (3, 640, 480) when it is
// stored by pixels. A channel count other than 1 is written as three colour channels, and a layout
// other than 1 as by pixels.
CFITSDesc::CFITSDesc(const CFITSParms& parms, const CImageDesc& desc) : m_Parms(parms)
{
    const bool bGrey = desc.m_nChannels == 1;
    const bool bByPlanes = m_Parms.m_nColourLayout == 1;
    m_Cards.push_back(CFITSCard::Logical(KwSimple, -1, true));
    m_Cards.push_back(CFITSCard::Integer(KwBitpix, -1, m_Parms.GetBitpix()));
    m_Cards.push_back(CFITSCard::Integer(KwNAxis, -1, bGrey ? 2 : 3, bGrey ? "Grayscale" : "Color"));
    if (bGrey || bByPlanes) {
        m_Cards.push_back(CFITSCard::Integer(KwNAxisN, 1, desc.m_nWidth, "Width"));
        m_Cards.push_back(CFITSCard::Integer(KwNAxisN, 2, desc.m_nHeight, "Height"));
        if (!bGrey)
            m_Cards.push_back(CFITSCard::Integer(KwNAxisN, 3, 3, "Color channels stored by planes"));
    } else {
        m_Cards.push_back(CFITSCard::Integer(KwNAxisN, 1, 3, "Color channels stored by pixels"));
        m_Cards.push_back(CFITSCard::Integer(KwNAxisN, 2, desc.m_nWidth, "Width"));
        m_Cards.push_back(CFITSCard::Integer(KwNAxisN, 3, desc.m_nHeight, "Height"));
    }
    m_Cards.push_back(CFITSCard::Real(KwBZero, -1, m_Parms.m_dBZero));
    m_Cards.push_back(CFITSCard::Real(KwBScale, -1, m_Parms.m_dBScale));
    m_Cards.push_back(CFITSCard::Logical(KwExtend, -1, false));
    // A pattern of -1 means no Bayer data; the multipliers and the camera's names are then left
    // out too.
    if (desc.m_nBayerPattern != -1) {
        m_Cards.push_back(CFITSCard::Text(KwBayerPat, -1, QuoteFITSString(GetBayerName(desc.m_nBayerPattern)),
                                          "Bayer array (QuenMark)"));
        // The array counts from 0 and the keyword index from 1, so m_dMult[0] becomes the card
        // with index 1.
        for (int n = 0; n < 3; ++n)
            m_Cards.push_back(CFITSCard::Real(KwCamMult, n + 1, desc.m_dMult[n], MultComments[n]));
        if (!desc.m_strMake.empty())
            m_Cards.push_back(CFITSCard::Text(KwCamMake, -1, QuoteFITSString(desc.m_strMake.substr(0, 68))));
        if (!desc.m_strModel.empty())
            m_Cards.push_back(CFITSCard::Text(KwCamModel, -1, QuoteFITSString(desc.m_strModel.substr(0, 68))));
    }
    m_Cards.push_back(CFITSCard::Commentary(KwComment, FITSAxisOriginComment(m_Parms.m_nAxisOrigin)));
    m_Cards.push_back(CFITSCard::Commentary(KwEnd, ""));
}

CFITSDesc::Position CFITSDesc::Find(int nId, int nIndex)
{
    return std::find_if(m_Cards.begin(), m_Cards.end(),
                        [&](const CFITSCard& card) { return Matches(card, nId, nIndex); });
}

// The pointer refers to the card inside the list, so changes through it change the header. It is
// null when no card matches.
CFITSCard* CFITSDesc::FindCard(int nId, int nIndex)
{
    const Position pos = Find(nId, nIndex);
    return pos == m_Cards.end() ? nullptr : &*pos;
}

const CFITSCard* CFITSDesc::FindCard(int nId, int nIndex) const
{
    // The cast only reuses the search above; nothing is modified, and the result is const again.
    return const_cast<CFITSDesc*>(this)->FindCard(nId, nIndex);
}

// Without an END card this is the end of the list, so an insertion there appends.
CFITSDesc::Position CFITSDesc::EndCard()
{
    return Find(KwEnd);
}

CFITSDesc::Position CFITSDesc::InsertBeforeEnd(CFITSCard card)
{
    return m_Cards.insert(EndCard(), std::move(card));
}

void CFITSDesc::SetColourLayout(int nLayout)
{
    // Needed for more than speed: rotating the axis cards a second time for the same layout would
    // put the sizes on the wrong axes.
    if (nLayout == m_Parms.m_nColourLayout)
        return;
    m_Parms.m_nColourLayout = nLayout;
    const CFITSCard* pNAxis = FindCard(KwNAxis);
    std::int64_t nAxes = 0;
    CFITSCard* pAxis[3] = {FindCard(KwNAxisN, 1), FindCard(KwNAxisN, 2), FindCard(KwNAxisN, 3)};
    // The new layout is already stored in m_Parms; a header without three complete axes, such as a
    // grey one, keeps its cards as they are.
    if (!pNAxis || !pNAxis->GetInteger(nAxes) || nAxes != 3 || !pAxis[0] || !pAxis[1] || !pAxis[2])
        return;
    if (nLayout == 1) {
        // (3, width, height) -> (width, height, 3)
        const std::string strOld = pAxis[0]->ValueText();
        // Going upwards reads each card before it is overwritten: (3, 640, 480) becomes (640, 480,
        // 480), and the saved 3 then replaces the last value. The comments move along with their
        // sizes.
        for (int n = 0; n < 2; ++n) {
            pAxis[n]->SetValueText(pAxis[n + 1]->ValueText());
            pAxis[n]->SetComment(pAxis[n + 1]->Comment());
        }
        pAxis[2]->SetValueText(strOld);
        pAxis[2]->SetComment("Color channels stored by planes");
    } else {
        // (width, height, 3) -> (3, width, height)
        const std::string strOld = pAxis[2]->ValueText();
        // The reverse shift must run downwards for the same reason: (640, 480, 3) becomes (640,
        // 640, 480) before the saved 3 goes to the first axis.
        for (int n = 2; n > 0; --n) {
            pAxis[n]->SetValueText(pAxis[n - 1]->ValueText());
            pAxis[n]->SetComment(pAxis[n - 1]->Comment());
        }
        pAxis[0]->SetValueText(strOld);
        pAxis[0]->SetComment("Color channels stored by pixels");
    }
}

// Splits a text over as many commentary cards as it needs, inserted one behind the other after
// pos. On return pos is the last card inserted, so a further call continues from there. An empty
// text still gives one card.
void CFITSDesc::InsertTextCards(Position& pos, int nId, std::string_view strText)
{
    constexpr size_t MaxPiece = 70;  // columns 11 to 80
    // Card characters first, so that a piece never splits a character.
    const std::string strCard = ToFITSCardText(strText);
    std::string_view rest(strCard);
    do {
        size_t nLen = rest.size();
        if (nLen > MaxPiece) {
            // The last break among characters 21 to 70 ends the piece and stays with it.
            const size_t nBreak = rest.substr(0, MaxPiece).find_last_of(" /\\");
            // The limit of 20 avoids very short pieces. For 100 characters whose last break in the
            // first 70 is at offset 64, the pieces have 65 and 35 characters; with no break from
            // offset 20 on, they have 70 and 30.
            nLen = (nBreak != std::string_view::npos && nBreak >= 20) ? nBreak + 1 : MaxPiece;
        }
        // The piece stands as it is: a piece that begins with '/' is the
        // rest of a path broken at a blank, and its '/' is the path's root.
        CFITSCard card = CFITSCard::Commentary(nId, {});
        card.SetCommentText(rest.substr(0, nLen));
        pos = m_Cards.insert(pos == m_Cards.end() ? pos : std::next(pos), std::move(card));
        rest.remove_prefix(nLen);
    } while (!rest.empty());
}

void CFITSDesc::AddSourceHeader(std::string_view strSourceName, const CFITSDesc* pSource, bool bSummaryOnly)
{
    if (!pSource)
        return;
    Position pos = EndCard();
    // pos stays on END while cards are inserted ahead of it, so they end up in the order of the
    // calls.
    auto add = [&](CFITSCard card) { m_Cards.insert(pos, std::move(card)); };
    add(CFITSCard::Commentary(KwBlankKeyword, "--------------------"));
    // The text cards follow the separator just added and therefore still precede END; later add
    // calls come behind them.
    Position last = std::prev(pos);
    InsertTextCards(last, KwComment, "Data copied from source image: " + std::string(strSourceName));

    // The summary looks its cards up by keyword: a header in another order
    // still gives the right numbers.
    std::string strSummary;
    // A card that is absent or holds no integer yields false, and its part of the summary is left
    // out.
    auto value = [pSource](int nId, int nIndex, std::int64_t& n) {
        const CFITSCard* pCard = pSource->FindCard(nId, nIndex);
        return pCard && pCard->GetInteger(n);
    };
    std::int64_t n = 0, nAxes = 0;
    if (value(KwBitpix, -1, n))
        strSummary = "BITPIX = " + FormatFITSInteger(n);
    const bool bAxes = value(KwNAxis, -1, nAxes);
    if (bAxes)
        strSummary += (strSummary.empty() ? "" : ", ") + std::string("NAXIS = ") + FormatFITSInteger(nAxes);
    // The third axis is listed only when NAXIS reads as 3. A grey source may give "BITPIX = 16,
    // NAXIS = 2, NAXIS1 = 640, NAXIS2 = 480".
    for (int nIndex = 1; nIndex <= (bAxes && nAxes == 3 ? 3 : 2); ++nIndex)
        if (value(KwNAxisN, nIndex, n))
            strSummary += (strSummary.empty() ? "" : ", ") + std::string("NAXIS") + FormatFITSInteger(nIndex) + " = " +
                          FormatFITSInteger(n);
    add(CFITSCard::Commentary(KwComment, strSummary));

    if (!bSummaryOnly) {
        const CFITSCard* pPrev = nullptr;
        for (const CFITSCard& card : pSource->Cards()) {
            const CFITSCard* pThis = &card;
            const bool bSeparator = card.Id() == KwBlankKeyword && card.Comment() == "--------------------";
            const bool bRepeatedSeparator =
                bSeparator && pPrev && pPrev->Id() == KwBlankKeyword && pPrev->Comment() == "--------------------";
            // Set before the filter below, so a separator is compared with its neighbour in the
            // source even if that one was not copied. A run of separators shrinks to its first.
            pPrev = pThis;
            const int nId = card.Id();
            // Cards that describe the source's own data layout, scaling or Bayer data would
            // contradict those of this image. m_Cards grows during the loop, so of a valued
            // keyword repeated within the source only the first is copied.
            if (card.Keyword().bStructural || nId == KwBScale || nId == KwBZero || nId == KwExtend ||
                nId == KwQuenMark || nId == KwBayerPat || nId == KwCamMult || card.IsBlankString() ||
                bRepeatedSeparator || HasValuedKeyword(m_Cards, card))
                continue;
            add(card);
        }
    }
    add(CFITSCard::Commentary(KwBlankKeyword, "<End copied data>"));
}

// Copies the cards marked as carried in source order, leaving out valued keywords that this header
// already has.
void CFITSDesc::AddCarriedCards(const CFITSDesc& source)
{
    Position pos = EndCard();
    // In a freshly built header this keeps the axis origin comment directly before END.
    if (pos != m_Cards.begin())
        --pos;  // ahead of the card that precedes END
    for (const CFITSCard& card : source.Cards())
        if (card.Keyword().bCarried && !HasValuedKeyword(m_Cards, card))
            m_Cards.insert(pos, card);
}

// Brings the Bayer pattern and the three multipliers in line with desc, adding cards that are
// missing. The result tells whether the header changed; an image that is not single-channel Bayer
// data leaves it untouched.
bool CFITSDesc::UpdateRawCards(const CImageDesc& desc)
{
    if (desc.m_nChannels != 1 || desc.m_nBayerPattern == -1)
        return false;
    bool bChanged = false;
    const std::string strPattern = QuoteFITSString(GetBayerName(desc.m_nBayerPattern));
    auto setValue = [&bChanged](CFITSCard& card, const std::string& strValue) {
        // Texts are compared, not numbers: a card reading 2.0 is rewritten as 2.000000 and counts
        // as changed.
        if (card.ValueText() != strValue) {
            card.SetValueText(strValue);
            bChanged = true;
        }
    };
    for (CFITSCard& card : m_Cards) {
        if (card.Id() == KwBayerPat)
            setValue(card, strPattern);
        else if (card.Id() == KwCamMult && card.Index() >= 1 && card.Index() <= 3)
            setValue(card, FormatFITSReal(desc.m_dMult[card.Index() - 1]));
    }

    Position bayer = Find(KwBayerPat);
    if (bayer == m_Cards.end()) {
        Position before = EndCard();
        // Counting down lets the lowest index found decide, so the pattern goes ahead of that
        // multiplier, or ahead of END when there is none.
        for (int nIndex = 3; nIndex >= 1; --nIndex)
            if (Position mult = Find(KwCamMult, nIndex); mult != m_Cards.end())
                before = mult;
        bayer = m_Cards.insert(before, CFITSCard::Text(KwBayerPat, -1, strPattern, "Bayer array (QuenMark)"));
        bChanged = true;
    }
    Position previous = bayer;
    // Each missing multiplier goes right behind the one before it. If only index 2 exists, the
    // pattern was put ahead of it, 1 goes between them and 3 follows 2.
    for (int nIndex = 1; nIndex <= 3; ++nIndex) {
        Position mult = Find(KwCamMult, nIndex);
        if (mult == m_Cards.end()) {
            const std::string strComment = std::string(1, "RGB"[nIndex - 1]) + " channel multiplier";
            mult = m_Cards.insert(std::next(previous),
                                  CFITSCard::Real(KwCamMult, nIndex, desc.m_dMult[nIndex - 1], strComment));
            bChanged = true;
        }
        previous = mult;
    }
    return bChanged;
}
