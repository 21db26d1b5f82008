#include "imagedata/DblMatrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

void CDblVector::Fill(double dValue)
{
    std::fill(m_values.begin(), m_values.end(), dValue);
}

void CDblMatrix::SetSize(std::size_t nRows, std::size_t nCols)
{
    m_rows.resize(nRows);
    for (CDblVector& row : m_rows)
        row.SetSize(nCols);
}

void CDblMatrix::RemoveAll()
{
    m_rows.clear();
    m_pivots.clear();
}

bool CDblMatrix::BandLUDecompose(int nHalfWidth)
{
    const int n = static_cast<int>(GetRows());
    const int w = std::max(nHalfWidth, 0);
    m_pivots.assign(static_cast<std::size_t>(n), 0);
    if (n == 0)
        return true;
    if (GetCols() < static_cast<std::size_t>(n)) {
        m_pivots.clear();
        return false;
    }

    // A pivot counts as zero when it is below rounding noise relative to the
    // largest element of the matrix.
    double dMaxAbs = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - w); j <= std::min(n - 1, i + w); ++j)
            dMaxAbs = std::max(dMaxAbs, std::fabs(m_rows[i][j]));
    const double dTiny = dMaxAbs * DBL_EPSILON * n;

    for (int j = 0; j < n; ++j) {
        const int nLast = std::min(j + w, n - 1);
        // After row exchanges a row of U reaches 2w columns to the right of
        // the diagonal, so elimination runs that far.
        const int nLastCol = std::min(j + 2 * w, n - 1);

        int p = j;
        double dBest = std::fabs(m_rows[j][j]);
        for (int r = j + 1; r <= nLast; ++r) {
            const double d = std::fabs(m_rows[r][j]);
            if (d > dBest) {
                dBest = d;
                p = r;
            }
        }
        m_pivots[j] = p;
        if (!(dBest > dTiny)) {
            m_pivots.clear();
            return false;
        }
        // Rows are exchanged whole: the multipliers already stored left of
        // column j follow their row, as the solve expects (P A = L U).
        if (p != j)
            swap(m_rows[j], m_rows[p]);

        const CDblVector& pivotRow = m_rows[j];
        const double dPivot = pivotRow[j];
        for (int r = j + 1; r <= nLast; ++r) {
            CDblVector& row = m_rows[r];
            if (row[j] == 0.0)
                continue;
            const double g = row[j] / dPivot;
            row[j] = g;
            for (int c = j + 1; c <= nLastCol; ++c)
                row[c] -= g * pivotRow[c];
        }
    }
    return true;
}

bool CDblMatrix::BandLUSolve(int nHalfWidth, CDblVector& b) const
{
    const int n = static_cast<int>(GetRows());
    const int w = std::max(nHalfWidth, 0);
    if (m_pivots.size() != static_cast<std::size_t>(n) || b.GetSize() != static_cast<std::size_t>(n))
        return false;

    // Forward: apply the exchanges in order and the unit lower factor. A
    // multiplier may have moved with its row below the band, so every
    // column left of the diagonal is summed.
    for (int i = 0; i < n; ++i) {
        const int p = m_pivots[i];
        double v = b[p];
        if (p != i)
            b[p] = b[i];
        const CDblVector& row = m_rows[i];
        for (int k = 0; k < i; ++k)
            v -= row[k] * b[k];
        b[i] = v;
    }
    // Back: the upper factor has 2w columns above the diagonal.
    for (int i = n - 1; i >= 0; --i) {
        const CDblVector& row = m_rows[i];
        double v = b[i];
        const int nLastCol = std::min(i + 2 * w, n - 1);
        for (int c = i + 1; c <= nLastCol; ++c)
            v -= row[c] * b[c];
        b[i] = v / row[i];
    }
    return true;
}

void CDblMatrix::HouseholderQR(CDblMatrix& B)
{
    const std::size_t m = GetRows();
    const std::size_t n = GetCols();
    const std::size_t nB = B.GetCols();
    if (B.GetRows() < m)
        return;
    std::vector<double> v(m, 0.0);

    for (std::size_t i = 0; i < n && i < m; ++i) {
        double s = 0.0;
        for (std::size_t r = i; r < m; ++r)
            s = std::max(s, std::fabs(m_rows[r][i]));
        if (s == 0.0)
            continue;
        double dSum = 0.0;
        for (std::size_t r = i; r < m; ++r) {
            v[r] = m_rows[r][i] / s;
            dSum += v[r] * v[r];
        }
        const double sigma = std::copysign(std::sqrt(dSum), v[i]);
        v[i] += sigma;
        m_rows[i][i] = -s * sigma;
        const double h = v[i] * sigma;

        for (std::size_t k = i + 1; k < n; ++k) {
            double t = 0.0;
            for (std::size_t r = i; r < m; ++r)
                t += v[r] * m_rows[r][k];
            t /= h;
            for (std::size_t r = i; r < m; ++r)
                m_rows[r][k] -= t * v[r];
        }
        for (std::size_t k = 0; k < nB; ++k) {
            double t = 0.0;
            for (std::size_t r = i; r < m; ++r)
                t += v[r] * B.m_rows[r][k];
            t /= h;
            for (std::size_t r = i; r < m; ++r)
                B.m_rows[r][k] -= t * v[r];
        }
    }
}

namespace {

// sqrt(a^2 + b^2) without overflow or destructive underflow.
double Hypot(double a, double b)
{
    const double fa = std::fabs(a);
    const double fb = std::fabs(b);
    if (fa > fb) {
        const double t = fb / fa;
        return fa * std::sqrt(1.0 + t * t);
    }
    if (fb == 0.0)
        return 0.0;
    const double t = fa / fb;
    return fb * std::sqrt(1.0 + t * t);
}

double WithSign(double a, double b)
{
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

}  // namespace

int CDblMatrix::SVDecompose(CDblVector& values) const
{
    const int m = static_cast<int>(GetRows());
    const int n = static_cast<int>(GetCols());
    values.SetSize(static_cast<std::size_t>(n));
    values.Fill(0.0);
    if (m == 0 || n == 0)
        return 0;

    std::vector<std::vector<double>> a(static_cast<std::size_t>(m), std::vector<double>(static_cast<std::size_t>(n)));
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            a[i][j] = m_rows[i][j];
    std::vector<double> e(static_cast<std::size_t>(n), 0.0);  // superdiagonal
    CDblVector& d = values;                                   // diagonal

    // Householder bidiagonalisation: left reflections clear columns below
    // the diagonal, right reflections clear rows right of the superdiagonal.
    double g = 0.0, scale = 0.0, dNorm = 0.0;
    for (int i = 0; i < n; ++i) {
        const int l = i + 1;
        e[i] = scale * g;
        g = scale = 0.0;
        double s = 0.0;
        if (i < m) {
            for (int k = i; k < m; ++k)
                scale += std::fabs(a[k][i]);
            if (scale != 0.0) {
                for (int k = i; k < m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                double f = a[i][i];
                g = -WithSign(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][i] = f - g;
                for (int j = l; j < n; ++j) {
                    s = 0.0;
                    for (int k = i; k < m; ++k)
                        s += a[k][i] * a[k][j];
                    f = s / h;
                    for (int k = i; k < m; ++k)
                        a[k][j] += f * a[k][i];
                }
                for (int k = i; k < m; ++k)
                    a[k][i] *= scale;
            }
        }
        d[i] = scale * g;
        g = scale = s = 0.0;
        if (i < m && i != n - 1) {
            for (int k = l; k < n; ++k)
                scale += std::fabs(a[i][k]);
            if (scale != 0.0) {
                for (int k = l; k < n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                const double f = a[i][l];
                g = -WithSign(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][l] = f - g;
                for (int k = l; k < n; ++k)
                    e[k] = a[i][k] / h;
                for (int j = l; j < m; ++j) {
                    s = 0.0;
                    for (int k = l; k < n; ++k)
                        s += a[j][k] * a[i][k];
                    for (int k = l; k < n; ++k)
                        a[j][k] += s * e[k];
                }
                for (int k = l; k < n; ++k)
                    a[i][k] *= scale;
            }
        }
        dNorm = std::max(dNorm, std::fabs(d[i]) + std::fabs(e[i]));
    }

    // Implicit-shift QR sweeps on the bidiagonal matrix, last value first.
    // An element is negligible when adding it to the norm estimate leaves
    // the estimate unchanged.
    auto negligible = [dNorm](double x) { return std::fabs(x) + dNorm == dNorm; };
    for (int k = n - 1; k >= 0; --k) {
        for (int nSweep = 0;; ++nSweep) {
            bool bCancel = true;
            int l = k;
            for (; l >= 0; --l) {
                if (negligible(e[l])) {  // e[0] is always 0
                    bCancel = false;
                    break;
                }
                if (negligible(d[l - 1]))
                    break;
            }
            if (bCancel) {
                // d[l - 1] is negligible: chase e[l] out with rotations.
                double c = 0.0, s = 1.0;
                for (int i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (negligible(f))
                        break;
                    g = d[i];
                    double h = Hypot(f, g);
                    d[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                }
            }
            double z = d[k];
            if (l == k) {
                if (z < 0.0)
                    d[k] = -z;
                break;
            }
            if (nSweep >= 30)
                return k;

            // Shift from the trailing 2 x 2 block.
            double x = d[l];
            const int nm = k - 1;
            double y = d[nm];
            g = e[nm];
            double h = e[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = Hypot(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + WithSign(g, f))) - h)) / x;
            double c = 1.0, s = 1.0;
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = e[i];
                y = d[i];
                h = s * g;
                g = c * g;
                z = Hypot(f, h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                z = Hypot(f, h);
                d[j] = z;
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
            }
            e[l] = 0.0;
            e[k] = f;
            d[k] = x;
        }
    }
    return 0;
}

bool SolveUpperTriangular(const CDblMatrix& R, const CDblMatrix& B, std::size_t nCol, CDblVector& x)
{
    const std::size_t n = R.GetCols();
    if (R.GetRows() < n || B.GetRows() < n || nCol >= B.GetCols())
        return false;
    // Column i of R has the length of column i of the design (the
    // reflections are orthogonal); a diagonal element that is rounding
    // noise against that length means the column depends on the ones
    // before it. Judging each column by its own length keeps the test
    // independent of how differently the columns are scaled.
    const double dTol = DBL_EPSILON * static_cast<double>(std::max<std::size_t>(n, 1)) * 16.0;
    for (std::size_t i = 0; i < n; ++i) {
        double dNorm2 = 0.0;
        for (std::size_t r = 0; r <= i; ++r)
            dNorm2 += R[r][i] * R[r][i];
        if (!(std::fabs(R[i][i]) > dTol * std::sqrt(dNorm2)))
            return false;
    }

    CDblVector result(n);
    for (std::size_t ii = n; ii-- > 0;) {
        double v = B[ii][nCol];
        for (std::size_t c = ii + 1; c < n; ++c)
            v -= R[ii][c] * result[c];
        result[ii] = v / R[ii][ii];
    }
    x = std::move(result);
    return true;
}
