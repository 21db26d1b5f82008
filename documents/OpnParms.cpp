/*
 * Fills or copies chosen groups of fields in an operation-parameter record and leaves the rest as
 * they were, so that one operation's choices can be reset or passed on without disturbing
 * another's.
 */
#include "documents/OpnParms.h"

void SetDefaultOpnParms(COpnParms& parms, unsigned nCategories)
{
    // The categories are bits tested one by one: 0x5 sets the star-location and register fields
    // and leaves the matching block alone.
    if (nCategories & DefaultsStarLocation) {
        parms.m_dBackgroundGap = 0.05;
        parms.m_dMaxDiameter = 0.2;
        parms.m_dDensity = 0.5;
        parms.m_dVariationRatio = 1.0;
        parms.m_dMinDiameter = 0.0;
    }
    if (nCategories & DefaultsMatching)
        parms.m_MatchParms = tRegisterDevParms{};
    if (nCategories & DefaultsRegister) {
        parms.m_nDisplaceFn = 0;
        parms.m_nRegInterpolation = 1;
    }
}

void CopyStarParms(COpnParms& to, const COpnParms& from)
{
    to.m_dBackgroundGap = from.m_dBackgroundGap;
    to.m_dMaxDiameter = from.m_dMaxDiameter;
    to.m_dDensity = from.m_dDensity;
    to.m_dVariationRatio = from.m_dVariationRatio;
    to.m_dMinDiameter = from.m_dMinDiameter;
}

void CopyRegisterParms(COpnParms& to, const COpnParms& from)
{
    to.m_nDisplaceFn = from.m_nDisplaceFn;
    to.m_nRegInterpolation = from.m_nRegInterpolation;
    to.m_nRegRectMode = from.m_nRegRectMode;
}
