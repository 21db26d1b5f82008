/*
 * Builds the clamped B-spline basis of one grid axis and the square linear system that makes a
 * spline take given values at the cell centres. The constructor fills the knots first and then
 * derives the boundary conditions from them, so new knots call for SetBoundaryConditions again.
 * BuildCollocation merges those conditions with rows from Evaluate, which finds its knot span
 * through FindInterval and so moves the remembered interval.
 */
#include "registration/displacement/SplineBasis.h"

#include <algorithm>
#include <cstddef>
#include <utility>

bool CSplineBasis::IsUsable(int nOrder, const std::vector<int>& breakpoints)
{
    if ((nOrder != 2 && nOrder != 3) || breakpoints.size() < static_cast<std::size_t>(nOrder + 1))
        return false;
    for (std::size_t i = 1; i < breakpoints.size(); ++i)
        if (breakpoints[i] <= breakpoints[i - 1])
            return false;
    return true;
}

CSplineBasis::CSplineBasis(int nOrder, const std::vector<int>& breakpoints) : m_nOrder(nOrder)
{
    SetKnots(breakpoints);
    SetBoundaryConditions();
}

int CSplineBasis::SetKnots(const std::vector<int>& breakpoints)
{
    const int k = m_nOrder;
    const int n = static_cast<int>(breakpoints.size());
    // The n breakpoints bound n - 1 cells, one data row each, and k - 1 conditions make up the
    // rest. Order 3 with breakpoints 0, 10, 20, 30 gives 5 basis functions and the knots 0 0 0 10
    // 20 30 30 30.
    m_nBasisCount = n + k - 2;
    m_knots.assign(static_cast<std::size_t>(std::max(n + 2 * k - 2, 0)), 0);
    if (n == 0)
        return k - 1;
    for (int i = 0; i < n; ++i)
        m_knots[k - 1 + i] = breakpoints[i] - breakpoints[0];
    for (int i = 0; i < k - 1; ++i)
        m_knots[k - 1 + n + i] = breakpoints[n - 1] - breakpoints[0];
    m_nInterval = 0;
    return k - 1;
}

void CSplineBasis::SetBoundaryConditions()
{
    m_conditions.clear();
    const int m = m_nBasisCount;
    const int k = m_nOrder;
    auto t = [this](int i) { return static_cast<double>(m_knots[i]); };
    if (k == 2 && m >= 3) {
        tBdryCond c;
        c.nRow = m / 2;
        c.nFirst = m / 2 - 1;
        // Knot i is the interior knot where two slopes meet, and the coefficients are the slope
        // after it minus the slope before. Breakpoints 0, 10, 20 give row 1 with 0.1, -0.2, 0.1.
        const int i = c.nFirst + k;
        const double a = 1.0 / (t(i) - t(i - 1));
        const double b = 1.0 / (t(i + 1) - t(i));
        c.coeffs = CDblVector{a, -a - b, b};
        m_conditions.push_back(std::move(c));
    } else if (k == 3 && m >= 4) {
        // These are the first and last interior breakpoints. The four breakpoints IsUsable demands
        // keep them apart; with three they would coincide and give the same equation twice.
        for (const auto& [nRow, nFirst] : {std::pair{1, 0}, std::pair{m - 2, m - 4}}) {
            tBdryCond c;
            c.nRow = nRow;
            c.nFirst = nFirst;
            const int i = nFirst + k;
            const double h = 2.0 / ((t(i) - t(i - 2)) * (t(i) - t(i - 1)));
            const double l =
                2.0 / ((t(i + 1) - t(i)) * (t(i + 1) - t(i - 1))) + 2.0 / ((t(i + 1) - t(i - 1)) * (t(i) - t(i - 1)));
            const double o = 2.0 / ((t(i + 2) - t(i)) * (t(i + 1) - t(i)));
            c.coeffs = CDblVector{h, -h - l, o + l, -o};
            m_conditions.push_back(std::move(c));
        }
    }
}

int CSplineBasis::FindInterval(double x)
{
    const int k = m_nOrder;
    const int nEnd = GetKnotCount() - k;
    // Resumes after the remembered interval unless x lies before it, which keeps ascending
    // abscissas cheap.
    int l = (m_nInterval >= 0 && m_nInterval < GetKnotCount() && x >= m_knots[m_nInterval]) ? m_nInterval + 1 : k - 1;
    while (l < nEnd && x >= m_knots[l])
        ++l;
    // Values before the first breakpoint use the first interval.
    m_nInterval = std::max(l - 1, k - 1);
    return m_nInterval;
}

void CSplineBasis::Evaluate(double x, CSplineVal& val)
{
    const int k = m_nOrder;
    const int l = FindInterval(x);
    val.nFirst = l - k + 1;
    val.nCount = k;
    val.values.SetSize(static_cast<std::size_t>(k));
    double right[3], left[3];
    val.values[0] = 1.0;
    for (int i = 0; i < k - 1; ++i) {
        right[i] = m_knots[l + 1 + i] - x;
        left[i] = x - m_knots[l - i];
        double carried = 0.0;
        for (int j = 0; j <= i; ++j) {
            // The divisor is knot l + 1 + j minus knot l - i + j. That span contains interval l,
            // so it is positive for ascending breakpoints.
            const double term = val.values[j] / (right[j] + left[i - j]);
            val.values[j] = carried + right[j] * term;
            carried = left[i - j] * term;
        }
        val.values[i + 1] = carried;
    }
}

void CSplineBasis::BuildCollocation(CDblMatrix& matrix)
{
    const int m = m_nBasisCount;
    const int k = m_nOrder;
    matrix.RemoveAll();
    matrix.SetSize(static_cast<std::size_t>(m), static_cast<std::size_t>(m));
    std::size_t nNextCond = 0;
    int d = 0;  // data rows placed so far
    CSplineVal val;
    for (int row = 0; row < m; ++row) {
        // Conditions are stored by ascending row, so one cursor is enough. In the five-function
        // example rows 1 and 3 are conditions and rows 0, 2 and 4 are cell midpoints.
        if (nNextCond < m_conditions.size() && m_conditions[nNextCond].nRow == row) {
            const tBdryCond& c = m_conditions[nNextCond++];
            for (int i = 0; i <= k; ++i)
                matrix[row][c.nFirst + i] = c.coeffs[i];
            continue;
        }
        const int l = k - 1 + d;
        Evaluate((m_knots[l] + m_knots[l + 1]) * 0.5, val);
        for (int i = 0; i < k; ++i)
            matrix[row][d + i] = val.values[i];
        ++d;
    }
}
