/*
 * Keeps a Bayer pattern and three multipliers in step with their slider positions and edit texts,
 * and passes them to an optional target document. Typing, slider moves and loads change only the
 * model and report whether a preview should follow. ApplyPreview, Ok and Cancel write to the
 * target: they call both setters, then build the refresh flags from the results. The values given
 * at construction are kept apart, so Cancel can put them back after previews.
 */
#include "imagefiles/dialogs/RawParmsModel.h"

#include "imagedata/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

int CRawParmsModel::SliderPosFromMultiplier(double dMult)
{
    if (!std::isfinite(dMult))
        return 0;
    // (m - 0.5) x 250 / 2.5 in this order keeps 1.25 at exactly 75.
    const double dPos = std::trunc((dMult - 0.5) * SliderMax / 2.5);
    // The clamp works on the double, so a huge multiplier never reaches the int conversion: 3.5
    // gives 300 and ends at 250, 0.25 gives -25 and ends at 0.
    return static_cast<int>(std::clamp(dPos, 0.0, static_cast<double>(SliderMax)));
}

double CRawParmsModel::MultiplierFromSliderPos(int nPos)
{
    return static_cast<double>(nPos) / SliderMax * 2.5 + 0.5;
}

std::string CRawParmsModel::FormatMultiplier(double dMult)
{
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point whatever the global locale is;
    // ParseMultiplier reads with the same one.
    out.imbue(std::locale::classic());
    out.precision(6);
    // Six significant digits without trailing zeros: 2.0 shows as "2" and 1.23456789 as "1.23457".
    out << dMult;
    return out.str();
}

bool CRawParmsModel::ParseMultiplier(const std::string& strText, double& dMult)
{
    // The whole text is tested first because the stream stops at the first character it cannot use
    // and would take "1.5x" as 1.5. On failure dMult keeps its old value.
    if (!IsRealText(strText))
        return false;
    std::istringstream in{std::string(TrimBlanks(strText))};
    in.imbue(std::locale::classic());
    double dValue = 0.0;
    if (!(in >> dValue) || !std::isfinite(dValue) || !(dValue > 0.0))
        return false;
    dMult = dValue;
    return true;
}

CRawParmsModel::CRawParmsModel(int nPattern, const std::array<double, 3>& mult, IRawParmsTarget* pTarget)
    : m_pTarget(pTarget), m_nSavedPattern(nPattern), m_saved(mult), m_nPattern(nPattern), m_mult(mult)
{
    for (size_t n = 0; n < 3; ++n)
        SetMultiplier(n, mult[n]);
}

void CRawParmsModel::SetMultiplier(size_t n, double dMult)
{
    m_mult[n] = dMult;
    m_pos[n] = SliderPosFromMultiplier(dMult);
    m_text[n] = FormatMultiplier(dMult);
}

// The typed text is kept as it stands and never reformatted, so "1." is not rewritten under the
// caret. While the text is not acceptable, the multiplier and slider keep their last good values.
bool CRawParmsModel::TypeEdit(int nChannel, const std::string& strText)
{
    const size_t n = static_cast<size_t>(nChannel);
    m_text[n] = strText;
    double dMult = 0.0;
    if (!ParseMultiplier(strText, dMult))
        return false;
    m_mult[n] = dMult;
    m_pos[n] = SliderPosFromMultiplier(dMult);
    return HasTarget();
}

bool CRawParmsModel::MoveSlider(int nChannel, int nPos)
{
    SetMultiplier(static_cast<size_t>(nChannel), MultiplierFromSliderPos(std::clamp(nPos, 0, SliderMax)));
    return HasTarget();
}

bool CRawParmsModel::ChoosePattern(int nPattern)
{
    m_nPattern = nPattern;
    return HasTarget();
}

bool CRawParmsModel::LoadValues(int nPattern, const std::array<double, 3>& mult)
{
    if (nPattern != -1)
        m_nPattern = nPattern;
    for (size_t n = 0; n < 3; ++n)
        SetMultiplier(n, mult[n]);
    return HasTarget();
}

void CRawParmsModel::ApplyPreview()
{
    if (!m_pTarget)
        return;
    const bool bMult = m_pTarget->SetColorMultipliers(m_mult);
    // Both setters must run, so their results go into variables first; joining the calls with ||
    // would skip the pattern whenever the multipliers changed.
    const bool bPattern = m_pTarget->SetBayerPattern(m_nPattern);
    if (!bMult && !bPattern)
        return;
    m_bPreviewApplied = true;
    IRawParmsTarget::tRefresh refresh;
    refresh.bChanged = true;
    refresh.bPatternChanged = bPattern;
    refresh.bClearCache = true;
    refresh.bMarkModified = true;
    m_pTarget->Refresh(refresh);
}

CRawParmsModel::tOkResult CRawParmsModel::Ok(bool bFITSBayerDocument)
{
    for (size_t n = 0; n < 3; ++n) {
        // A blank edit keeps the editor open and gets the focus, but without a message.
        if (TrimBlanks(m_text[n]).empty())
            return {false, static_cast<int>(n), {}};
        double dMult = 0.0;
        if (!ParseMultiplier(m_text[n], dMult))
            return {false, static_cast<int>(n), MsgBadMultiplier};
        // Edits before a bad one have already updated the model here; the document is untouched
        // until all three have passed.
        m_mult[n] = dMult;
        m_pos[n] = SliderPosFromMultiplier(dMult);
    }
    if (m_pTarget) {
        const bool bMult = m_pTarget->SetColorMultipliers(m_mult);
        const bool bPattern = m_pTarget->SetBayerPattern(m_nPattern);
        IRawParmsTarget::tRefresh refresh;
        refresh.bChanged = bMult || bPattern;
        refresh.bPatternChanged = bPattern;
        refresh.bClearCache = refresh.bChanged && !m_bPreviewApplied;
        refresh.bMarkModified = refresh.bChanged;
        refresh.bPartners = refresh.bChanged;
        refresh.bUpdateRawCards = bFITSBayerDocument;
        if (refresh.bChanged || refresh.bUpdateRawCards)
            m_pTarget->Refresh(refresh);
    }
    return {};
}

void CRawParmsModel::Cancel()
{
    if (!m_pTarget)
        return;
    const bool bPattern = m_pTarget->SetBayerPattern(m_nSavedPattern);
    const bool bMult = m_pTarget->SetColorMultipliers(m_saved);
    IRawParmsTarget::tRefresh refresh;
    refresh.bChanged = bPattern || bMult;
    refresh.bPatternChanged = bPattern;
    refresh.bClearCache = m_bPreviewApplied && refresh.bChanged;
    // Unlike Ok, this refreshes even when neither setter reports a change.
    m_pTarget->Refresh(refresh);
}
