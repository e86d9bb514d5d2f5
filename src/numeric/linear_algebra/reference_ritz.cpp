/*
 * Solves a small eigenproblem over one reference vector and m kept vectors known only through
 * their overlaps and matrix elements. Each driver turns the kept vectors into n <= m orthonormal
 * combinations X with canonical_columns, builds the projected matrix of order n + 1 with the
 * reference at index 0, and diagonalises it. One eigenvector then goes to intermediate_weights,
 * which maps it back to weights over the m input vectors. Callers must test found before using c:
 * the symmetric driver sets energy even when found stays false.
 */
#include "numeric/linear_algebra/reference_ritz.hpp"

#include "numeric/linear_algebra/general_eigen.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include <cmath>
#include <cstddef>

namespace talvero {

namespace {

// Either index order reaches the one stored element: (3, 1) and (1, 3) both give 3*4/2 + 1 = 7.
std::size_t packed_at(int r, int q) {
  return r >= q ? std::size_t(r) * (r + 1) / 2 + q : std::size_t(q) * (q + 1) / 2 + r;
}

// Canonical orthogonalisation of the kept vectors: columns U_j / sqrt(s_j)
// of the eigenvectors of S whose eigenvalue is above 1e-12 of the largest,
// n columns of length m.
std::vector<double> canonical_columns(const double* S, int m) {
  const std::size_t mm = static_cast<std::size_t>(m > 0 ? m : 0);
  std::vector<double> A(mm * (mm + 1) / 2), U(mm * mm), s(mm);
  for (std::size_t i = 0; i < A.size(); ++i) A[i] = S[i];
  eig_jacobi(A.data(), U.data(), s.data(), m, 0);
  double largest = 0.0;
  for (int j = 0; j < m; ++j) largest = std::fmax(largest, s[std::size_t(j)]);
  std::vector<double> X;
  for (int j = 0; j < m; ++j) {
    const double sj = s[std::size_t(j)];
    // Written as a negation so that NaN is dropped too. With largest = 0 no value passes, so the
    // square root below only sees positive numbers.
    if (!(sj > 1e-12 * largest)) continue;
    for (int k = 0; k < m; ++k) X.push_back(U[std::size_t(j) * m + k] / std::sqrt(sj));
  }
  return X;
}

// The weights c of the Ritz vector y over (reference, X columns), divided
// by its reference coefficient.
void intermediate_weights(reference_ritz_result& out, const std::vector<double>& X,
                          const double* y, int n, int m) {
  out.reference = y[0];
  // A NaN coefficient also leaves here, with c still zero.
  if (!(std::fabs(y[0]) >= 1e-6)) return;
  out.found = true;
  // Adds into c, which the drivers have zeroed; y[a + 1] skips the reference entry at index 0.
  for (int a = 0; a < n; ++a)
    for (int k = 0; k < m; ++k)
      out.c[std::size_t(k)] += X[std::size_t(a) * m + k] * y[a + 1] / y[0];
}

} // namespace

reference_ritz_result reference_ritz_lowest(const double* S, const double* h, const double* H,
                                            int m) {
  reference_ritz_result out;
  out.c.assign(static_cast<std::size_t>(m > 0 ? m : 0), 0.0);
  const std::vector<double> X = canonical_columns(S, m);
  // The divisor 1 avoids a division by zero for m = 0, where n = 0 and P is the single element 0.
  const int n = static_cast<int>(X.size() / std::size_t(m > 0 ? m : 1));
  // The projected matrix over (reference, X columns): row 0 the couplings.
  const int d = n + 1;
  const std::size_t dd = static_cast<std::size_t>(d);
  // Element (0, 0) is never assigned, so its zero serves as the reference energy.
  std::vector<double> P(dd * (dd + 1) / 2, 0.0), W(dd * dd), w(dd);
  for (int a = 0; a < n; ++a) {
    const double* xa = X.data() + std::size_t(a) * m;
    double ha = 0.0;
    for (int k = 0; k < m; ++k) ha += xa[k] * h[k];
    P[packed_at(a + 1, 0)] = ha;
    for (int b = 0; b <= a; ++b) {
      const double* xb = X.data() + std::size_t(b) * m;
      double hab = 0.0;
      for (int k = 0; k < m; ++k)
        for (int l = 0; l < m; ++l) hab += xa[k] * H[packed_at(k, l)] * xb[l];
      P[packed_at(a + 1, b + 1)] = hab;
    }
  }
  eig_jacobi(P.data(), W.data(), w.data(), d, 0);
  out.energy = w[0]; // the lowest eigenvector is W's first
  intermediate_weights(out, X, W.data(), n, m);
  return out;
}

reference_ritz_result reference_ritz_lowest_general(const double* S, const double* h,
                                                    const double* H, int m) {
  reference_ritz_result out;
  out.c.assign(static_cast<std::size_t>(m > 0 ? m : 0), 0.0);
  const std::vector<double> X = canonical_columns(S, m);
  const int n = static_cast<int>(X.size() / std::size_t(m > 0 ? m : 1));
  const int d = n + 1;
  const std::size_t dd = static_cast<std::size_t>(d);
  // Column-major projected matrix over (reference, X columns).
  std::vector<double> P(dd * dd, 0.0), W(dd * dd), wr(dd), wi(dd);
  for (int a = 0; a < n; ++a) {
    const double* xa = X.data() + std::size_t(a) * m;
    double ha = 0.0;
    for (int k = 0; k < m; ++k) ha += xa[k] * h[k];
    P[std::size_t(a + 1)] = ha;
    P[dd * std::size_t(a + 1)] = ha;
    // Runs over all b, since the elements (a, b) and (b, a) can differ here.
    for (int b = 0; b < n; ++b) {
      const double* xb = X.data() + std::size_t(b) * m;
      double hab = 0.0;
      for (int k = 0; k < m; ++k)
        for (int l = 0; l < m; ++l) hab += xa[k] * H[std::size_t(k) + std::size_t(m) * l] * xb[l];
      P[std::size_t(a + 1) + dd * std::size_t(b + 1)] = hab;
    }
  }
  // On failure energy and c keep their zeros and found stays false.
  if (!eig_general_sorted(P.data(), d, wr.data(), wi.data(), W.data())) return out;
  // The first accepted vector ends the scan, so the result is the lowest only because the solver
  // sorts.
  for (int j = 0; j < d; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j);
    if (wi[jj] != 0.0) {
      ++j; // the pair's second entry
      continue;
    }
    // The same limit as in intermediate_weights, so an accepted vector also sets found.
    if (!(std::fabs(W[dd * jj]) >= 1e-6)) continue;
    out.energy = wr[jj];
    intermediate_weights(out, X, W.data() + dd * jj, n, m);
    return out;
  }
  return out;
}

} // namespace talvero
