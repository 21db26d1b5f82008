#include "imagefiles/FITSDesc.h"

#include "imagedata/Helpers.h"
#include "imagedata/ImageDesc.h"

#include <algorithm>

namespace {

const char* const MultComments[3] = {
    "R channel multiplier (QuenMark)",
    "G channel multiplier (QuenMark)",
    "B channel multiplier (QuenMark)",
};

bool Matches(const CFITSCard& card, int nId, int nIndex)
{
    return card.Id() == nId && (nIndex == -1 || (card.Keyword().bIndexed && card.Index() == nIndex));
}

}  // namespace

std::string FITSAxisOriginComment(int nAxisOrigin)
{
    return std::string("Image axis origin is ") + (nAxisOrigin == 1 ? "bottom left" : "top left");
}

CFITSDesc::CFITSDesc(const CFITSParms& parms, const CImageDesc& desc)
    : m_Parms(parms)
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
    if (desc.m_nBayerPattern != -1) {
        m_Cards.push_back(CFITSCard::Text(KwBayerPat, -1, QuoteFITSString(GetBayerName(desc.m_nBayerPattern)),
                                          "Bayer array (QuenMark)"));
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

CFITSCard* CFITSDesc::FindCard(int nId, int nIndex)
{
    const Position pos = Find(nId, nIndex);
    return pos == m_Cards.end() ? nullptr : &*pos;
}

const CFITSCard* CFITSDesc::FindCard(int nId, int nIndex) const
{
    return const_cast<CFITSDesc*>(this)->FindCard(nId, nIndex);
}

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
    if (nLayout == m_Parms.m_nColourLayout)
        return;
    m_Parms.m_nColourLayout = nLayout;
    const CFITSCard* pNAxis = FindCard(KwNAxis);
    std::int64_t nAxes = 0;
    CFITSCard* pAxis[3] = {FindCard(KwNAxisN, 1), FindCard(KwNAxisN, 2), FindCard(KwNAxisN, 3)};
    if (!pNAxis || !pNAxis->GetInteger(nAxes) || nAxes != 3 || !pAxis[0] || !pAxis[1] || !pAxis[2])
        return;
    if (nLayout == 1) {
        // (3, width, height) -> (width, height, 3)
        const std::string strOld = pAxis[0]->ValueText();
        for (int n = 0; n < 2; ++n) {
            pAxis[n]->SetValueText(pAxis[n + 1]->ValueText());
            pAxis[n]->SetComment(pAxis[n + 1]->Comment());
        }
        pAxis[2]->SetValueText(strOld);
        pAxis[2]->SetComment("Color channels stored by planes");
    } else {
        // (width, height, 3) -> (3, width, height)
        const std::string strOld = pAxis[2]->ValueText();
        for (int n = 2; n > 0; --n) {
            pAxis[n]->SetValueText(pAxis[n - 1]->ValueText());
            pAxis[n]->SetComment(pAxis[n - 1]->Comment());
        }
        pAxis[0]->SetValueText(strOld);
        pAxis[0]->SetComment("Color channels stored by pixels");
    }
}
