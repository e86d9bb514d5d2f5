// Denominator-weighted terms and packed element operations.
#include "models/qm_scf/qm_denominator_terms.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Index into a row-wise packed lower triangle, the same for (r, c) and (c, r): (2, 1) and (1, 2)
// both give 2*3/2 + 1 = 4. The cast comes before the product, so large orders do not overflow int.
std::size_t qm_denominator_terms_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// With e[no + a] = 0.5, e[i] = -0.3 and sigma = 0.1 this is 0.9. Nothing here tests for zero, so
// callers must supply energies and a shift that keep it nonzero.
double delta(const double* e, double sigma, int no, int i, int a) { return e[no + a] - e[i] + sigma; }

// out (= or +=) f A/Delta.
void divide(double* out, const double* A, const double* e, double sigma, int no, int nv) {
  // Overwrites out and applies no factor. Each element is read before it is written, so out may be
  // A itself, which the callers below use for Y and E.
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) out[i * nv + a] = A[i * nv + a] / delta(e, sigma, no, i, a);
}

// Y += f Q A, Q packed symmetric no x no, A and Y no x nv.
void packed_times(double* Y, const double* Q, const double* A, double f, int no, int nv) {
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      // k runs over the full row, and the symmetric index supplies the triangle that is not
      // stored.
      const double q = f * Q[qm_denominator_terms_pk(i, k)];
      if (q == 0.0) continue;
      for (int a = 0; a < nv; ++a) Y[i * nv + a] += q * A[k * nv + a];
    }
}

// X = f (A B^T + B A^T) (+ g (C D^T + D C^T) when C is given), packed.
void sym_products(double* X, const double* A, const double* B, const double* C, const double* D, double f, int no,
                  int nv) {
  // The sum is symmetric in i and j, so j <= i is enough. For one row and one column with A = 2, B
  // = 3, f = -0.5: s = 6 + 6 = 12 and X = -6.
  for (int i = 0; i < no; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int a = 0; a < nv; ++a) {
        s += A[i * nv + a] * B[j * nv + a] + B[i * nv + a] * A[j * nv + a];
        // The second pair shares the factor f with the first; D must be given whenever C is.
        if (C) s += C[i * nv + a] * D[j * nv + a] + D[i * nv + a] * C[j * nv + a];
      }
      X[qm_denominator_terms_pk(i, j)] = f * s;
    }
}

void scale_rows(double* A, const double* h, int no, int nv) {
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) A[i * nv + a] *= h[i];
}

Vec row_dots(const double* A, const double* B, int no, int nv) {
  Vec out(static_cast<std::size_t>(no), 0.0);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) out[i] += A[i * nv + a] * B[i * nv + a];
  return out;
}

} // namespace

void qm_block_average(double* out, const double* in, const int* blocks) {
  // The zero entry ends the loop, and the row offset must advance before the list pointer does.
  // Blocks {2, 1, 0} turn {1, 3, 5} into {2, 2, 5}.
  for (int at = 0; *blocks > 0; at += *blocks, ++blocks) {
    double s = 0.0;
    for (int k = 0; k < *blocks; ++k) s += in[at + k];
    s /= *blocks;
    // The mean is complete before its block is written, which is what allows out == in.
    for (int k = 0; k < *blocks; ++k) out[at + k] = s;
  }
}

void qm_inverse_one_plus(double* x, double* p, int n) {
  for (int i = 0; i < n; ++i) {
    // x must be replaced first because the next line uses the new value. x = 1, p = 1 gives x =
    // 0.5, p = -0.5. p enters as half the change of the old x and leaves as the full change of the
    // new one.
    x[i] = 1.0 / (1.0 + x[i]);
    if (p) p[i] = -2.0 * x[i] * x[i] * p[i];
  }
}

void qm_denominator_terms(double* X, double* Y, double* D, const double* P, const double* R, const double* e,
                          double sigma, int no, int nv) {
  divide(D, R, e, sigma, no, nv);
  // With X null only D is produced, and neither Y nor P is touched.
  if (!X) return;
  // Y is half the derivative of the full sum of P_ij X_ij with respect to R, so a change to X here
  // needs the matching change in Y.
  sym_products(X, D, R, nullptr, nullptr, -0.5, no, nv);
  const std::size_t m = static_cast<std::size_t>(no) * nv;
  std::fill(Y, Y + m, 0.0);
  packed_times(Y, P, R, -0.5, no, nv);
  // Only the P R term carries the denominator; the P D term has it inside D already and must be
  // added after this division.
  divide(Y, Y, e, sigma, no, nv);
  packed_times(Y, P, D, -0.5, no, nv);
}

void qm_denominator_terms_linear(double* X, double* Y, const double* W, const double* Q, const double* Q2,
                                 const double* V, double sigma, const double* R, const double* e, int no, int nv) {
  const std::size_t m = static_cast<std::size_t>(no) * nv;
  Vec D(m);
  divide(D.data(), R, e, sigma, no, nv);
  // Product rule for D R^T: W R^T from the change of D plus D V^T from the change of R.
  sym_products(X, W, R, D.data(), V, -0.5, no, nv);
  std::fill(Y, Y + m, 0.0);
  packed_times(Y, Q, R, -0.5, no, nv);
  if (Q2) packed_times(Y, Q2, V, -0.5, no, nv);
  // Divides the two terms built from R and V. The terms with D and W follow, as those are already
  // divided.
  divide(Y, Y, e, sigma, no, nv);
  packed_times(Y, Q, D.data(), -0.5, no, nv);
  if (Q2) packed_times(Y, Q2, W, -0.5, no, nv);
}

void qm_normalised_denominator_terms(double* X, double* Y, double* T, double* Z, const double* Q, const double* R,
                                     double sigma, const int* blocks, const double* e, int no, int nv) {
  const std::size_t m = static_cast<std::size_t>(no) * nv;
  Vec D(m);
  divide(D.data(), R, e, sigma, no, nv);
  // h passes through three meanings: the row sums of D^2, their block means, then the scale
  // factors 1/(1 + nu).
  Vec h = row_dots(D.data(), D.data(), no, nv);
  qm_block_average(h.data(), h.data(), blocks);
  qm_inverse_one_plus(h.data(), nullptr, no);
  std::copy(D.begin(), D.end(), T);
  scale_rows(T, h.data(), no, nv);
  if (X) sym_products(X, T, R, nullptr, nullptr, -0.5, no, nv);
  // Z is filled even when Y is null, since the linear variant takes it as its V.
  std::fill(Z, Z + m, 0.0);
  packed_times(Z, Q, R, -0.5, no, nv);
  if (!Y) return;
  divide(Y, Z, e, sigma, no, nv);
  scale_rows(Y, h.data(), no, nv);
  // mu needs Y to hold only the scaled Z/Delta term, so it is formed before Q T is added.
  Vec mu = row_dots(R, Y, no, nv);
  qm_block_average(mu.data(), mu.data(), blocks);
  packed_times(Y, Q, T, -0.5, no, nv);
  // D is no longer needed and its storage now takes T/Delta for the last term, which comes from
  // the dependence of h on R.
  divide(D.data(), T, e, sigma, no, nv);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) Y[i * nv + a] += -2.0 * mu[i] * D[i * nv + a];
}

void qm_normalised_denominator_terms_linear(double* X, double* Y, const double* U, const double* V,
                                            const double* Q, const double* Q2, double sigma, const double* R,
                                            const double* W, const int* blocks, const double* e, int no, int nv) {
  const std::size_t m = static_cast<std::size_t>(no) * nv;
  Vec D1(m), D2(m), E(m);
  divide(D1.data(), R, e, sigma, no, nv);
  divide(D2.data(), W, e, sigma, no, nv);
  // g is the row product of D and its change, hence half the change of nu, as qm_inverse_one_plus
  // expects.
  Vec h = row_dots(D1.data(), D1.data(), no, nv), g = row_dots(D1.data(), D2.data(), no, nv);
  qm_block_average(h.data(), h.data(), blocks);
  qm_block_average(g.data(), g.data(), blocks);
  qm_inverse_one_plus(h.data(), g.data(), no);  // g = -2 h^2 lambda
  for (std::size_t k = 0; k < m; ++k) {
    const int i = static_cast<int>(k / static_cast<std::size_t>(nv));
    // E is the change of T = h D: the change of h times D plus h times the change of D.
    E[k] = g[i] * D1[k] + h[i] * D2[k];
  }
  sym_products(X, U, W, E.data(), R, -0.5, no, nv);
  std::fill(Y, Y + m, 0.0);
  packed_times(Y, Q, W, -0.5, no, nv);
  if (Q2) packed_times(Y, Q2, R, -0.5, no, nv);
  // D1 is reused from here on for the unperturbed Z/Delta; the old R/Delta is already contained in
  // E.
  divide(D1.data(), V, e, sigma, no, nv);
  divide(Y, Y, e, sigma, no, nv);
  for (std::size_t k = 0; k < m; ++k) {
    const int i = static_cast<int>(k / static_cast<std::size_t>(nv));
    // Change of the first term of Y. It needs D1 unscaled, so D1 is multiplied by h only
    // afterwards, when it becomes that first term itself.
    Y[k] = h[i] * Y[k] + g[i] * D1[k];
    D1[k] *= h[i];
  }
  Vec alpha = row_dots(R, D1.data(), no, nv), beta = row_dots(W, D1.data(), no, nv);
  // alpha is the unperturbed mu and beta its change, W with the first term plus R with the change
  // of the first term. Y must still hold nothing else at this point.
  const Vec ry = row_dots(R, Y, no, nv);
  for (int i = 0; i < no; ++i) beta[i] += ry[i];
  qm_block_average(alpha.data(), alpha.data(), blocks);
  qm_block_average(beta.data(), beta.data(), blocks);
  packed_times(Y, Q, E.data(), -0.5, no, nv);
  if (Q2) packed_times(Y, Q2, U, -0.5, no, nv);
  divide(E.data(), E.data(), e, sigma, no, nv);
  divide(D2.data(), U, e, sigma, no, nv);
  for (std::size_t k = 0; k < m; ++k) {
    const int i = static_cast<int>(k / static_cast<std::size_t>(nv));
    // Product rule for mu T/Delta: alpha with the changed T, beta with the unperturbed one.
    Y[k] += -2.0 * (alpha[i] * E[k] + beta[i] * D2[k]);
  }
}

void qm_packed_diag_matvec_add(double* A, const double* B, const double* S, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double s = S[qm_denominator_terms_pk(i, j)];
      A[qm_denominator_terms_pk(i, i)] += s * B[qm_denominator_terms_pk(j, j)];
      // The diagonal element of S counts once, each off-diagonal one for both rows. A must not be
      // B, or rows already updated would feed later ones.
      if (j < i) A[qm_denominator_terms_pk(j, j)] += s * B[qm_denominator_terms_pk(i, i)];
    }
}

void qm_packed_diag_outer(const double* X, double* Y, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) Y[qm_denominator_terms_pk(i, j)] = X[qm_denominator_terms_pk(i, i)] * X[qm_denominator_terms_pk(j, j)];
}

void qm_packed_hadamard_axpy(double* A, const double* B, const double* G, int n, double x) {
  const std::size_t np = n > 0 ? static_cast<std::size_t>(n) * (n + 1) / 2 : 0;
  for (std::size_t k = 0; k < np; ++k) A[k] += x * B[k] * G[k];
}

void qm_packed_square_axpy(const double* X, double* Y, int n, double x) {
  const std::size_t np = n > 0 ? static_cast<std::size_t>(n) * (n + 1) / 2 : 0;
  for (std::size_t k = 0; k < np; ++k) Y[k] += x * X[k] * X[k];
}

} // namespace talvero
