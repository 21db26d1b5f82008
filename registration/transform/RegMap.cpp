/*
 * Builds registration maps, either blank or copied, where a copy duplicates the forward
 * coefficients and drops any fitted reverse transforms.
 */
#include "registration/transform/RegMap.h"

CRegMap::CRegMap(bool bFlipped, bool bSecondPair) : m_bFlipped(bFlipped), m_bSecondPair(bSecondPair) {}

CRegMap::CRegMap(const CRegMap& other)
    : m_bFlipped(other.m_bFlipped),
      m_bSecondPair(other.m_bSecondPair),
      m_forward(1, other.m_forward.Coefficients()),
      m_reverse(1)
{
    if (m_bSecondPair)
        m_secondForward = other.m_secondForward;
}
