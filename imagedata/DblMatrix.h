#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

// Small dense containers of doubles for the program's fits and tables, and
// the numeric routines on them: a banded LU decomposition with its solve (the
// spline collocation systems), a Householder reduction for linear least
// squares and the singular values that tell how well a design matrix is
// conditioned.

// A vector of doubles; elements added by SetSize are 0. operator[] does not
// check the index (hot loops); At() does and throws std::out_of_range.
class CDblVector {
public:
    CDblVector() = default;
    explicit CDblVector(std::size_t n) : m_values(n, 0.0) {}
    CDblVector(std::initializer_list<double> values) : m_values(values) {}

    std::size_t GetSize() const { return m_values.size(); }
    void SetSize(std::size_t n) { m_values.resize(n, 0.0); }
    void RemoveAll() { m_values.clear(); }
    void Fill(double dValue);

    double& operator[](std::size_t i) { return m_values[i]; }
    double operator[](std::size_t i) const { return m_values[i]; }
    double& At(std::size_t i) { return m_values.at(i); }
    double At(std::size_t i) const { return m_values.at(i); }

    double* Data() { return m_values.data(); }
    const double* Data() const { return m_values.data(); }
    auto begin() { return m_values.begin(); }
    auto end() { return m_values.end(); }
    auto begin() const { return m_values.begin(); }
    auto end() const { return m_values.end(); }

    friend void swap(CDblVector& a, CDblVector& b) noexcept { a.m_values.swap(b.m_values); }
    bool operator==(const CDblVector&) const = default;

private:
    std::vector<double> m_values;
};

// A matrix of doubles: rows of CDblVector, addressed A[i][j] (row i, column
// j), and the pivot indexes of its last banded LU decomposition. The column
// count is the length of row 0.
class CDblMatrix {
public:
    CDblMatrix() = default;
    CDblMatrix(std::size_t nRows, std::size_t nCols) { SetSize(nRows, nCols); }

    // Makes nRows rows of nCols elements; kept elements stay, new ones are 0.
    void SetSize(std::size_t nRows, std::size_t nCols);
    void RemoveAll();

    std::size_t GetRows() const { return m_rows.size(); }
    std::size_t GetCols() const { return m_rows.empty() ? 0 : m_rows[0].GetSize(); }

    CDblVector& operator[](std::size_t i) { return m_rows[i]; }
    const CDblVector& operator[](std::size_t i) const { return m_rows[i]; }
    CDblVector& At(std::size_t i) { return m_rows.at(i); }
    const CDblVector& At(std::size_t i) const { return m_rows.at(i); }

    const std::vector<std::int32_t>& Pivots() const { return m_pivots; }

    // Factorises this square matrix, whose nonzero elements lie within
    // nHalfWidth of the diagonal, in place with partial pivoting (P A = L U),
    // and records the pivots. A row exchange lets the upper factor grow to
    // 2 x nHalfWidth above the diagonal; rows are stored whole, so there is
    // room for it. Returns false when a pivot is zero relative to the
    // largest element of the matrix (the matrix is singular to working
    // precision); the matrix is then partly reduced and must not be solved.
    bool BandLUDecompose(int nHalfWidth);

    // Solves A x = b with the factors of the last successful
    // BandLUDecompose (same half-width), overwriting b with x. Returns false
    // when the matrix has not been factorised or b has the wrong length.
    bool BandLUSolve(int nHalfWidth, CDblVector& b) const;

    // Householder reduction of this m x n matrix (m >= n for least squares):
    // the first n rows become upper triangular (the elements below the
    // diagonal are left as they are) and the same orthogonal transformation
    // is applied to B, which has m rows. An all-zero column is skipped.
    void HouseholderQR(CDblMatrix& B);

    // The singular values of this matrix, written to values (sized to the
    // column count), in the order the Golub-Reinsch iteration produces them.
    // The matrix is not changed. Returns 0 when every value converged,
    // otherwise the index of the value that did not converge in 30 sweeps
    // (the values computed so far stay in the output).
    int SVDecompose(CDblVector& values) const;

    friend void swap(CDblMatrix& a, CDblMatrix& b) noexcept
    {
        a.m_rows.swap(b.m_rows);
        a.m_pivots.swap(b.m_pivots);
    }

private:
    std::vector<CDblVector> m_rows;
    std::vector<std::int32_t> m_pivots;
};

// Back-substitution on the upper triangle of the first n rows of R (as left
// by HouseholderQR) for column nCol of B: x (sized to n) solves R x = B[.][nCol].
// Returns false, leaving x unchanged, when a diagonal element is zero
// relative to the length of its column (rank-deficient design).
bool SolveUpperTriangular(const CDblMatrix& R, const CDblMatrix& B, std::size_t nCol, CDblVector& x);
