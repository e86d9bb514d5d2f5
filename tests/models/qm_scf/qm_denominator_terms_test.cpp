// Denominator-weighted terms of the QM model: the plain and normalised
// terms against their definitions written out here, both linear variants
// against central differences of their nonlinear forms (each with its own
// convention for the unperturbed and changed arguments), the block lists
// and the packed element operations.
#include "models/qm_scf/qm_denominator_terms.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace qm_denominator_terms_test {

using Vec = std::vector<double>;

constexpr int NO = 3, NV = 4;
constexpr double SIGMA = 0.15;

// R and dR are NO x NV by rows, P and dP packed lower triangles of 6 elements. In e the NO lower
// levels come first, then the NV upper ones; delta relies on that order.
struct Data {
  Vec R = test::random_vec(NO * NV, 41u), dR = test::random_vec(NO * NV, 42u);
  Vec P = test::random_vec(NO * (NO + 1) / 2, 43u), dP = test::random_vec(NO * (NO + 1) / 2, 44u);
  Vec e = {-1.3, -0.9, -0.6, 0.2, 0.5, 0.9, 1.4};
  // Level gap plus shift. The smallest is delta(2, 0) = 0.2 + 0.6 + 0.15 = 0.95, so no reference
  // division comes near zero.
  double delta(int i, int a) const { return e[NO + a] - e[i] + SIGMA; }
};

std::size_t pk(int r, int c) { return static_cast<std::size_t>(std::max(r, c)) * (std::max(r, c) + 1) / 2 + std::min(r, c); }

// Returns x + t d and leaves x as it was, so one base point serves the steps in both directions. d
// needs at least as many elements as x.
Vec axpy(const Vec& x, const Vec& d, double t) {
  Vec out(x);
  for (std::size_t k = 0; k < x.size(); ++k) out[k] += t * d[k];
  return out;
}

double max_diff(const Vec& a, const Vec& b) {
  double w = 0;
  for (std::size_t k = 0; k < a.size(); ++k) w = std::max(w, std::fabs(a[k] - b[k]));
  return w;
}

TEST(QmDenominatorTerms, PlainTermsAndTheirLinearChange) {
  const Data s;
  Vec X(NO * (NO + 1) / 2), Y(NO * NV), D(NO * NV);
  qm_denominator_terms(X.data(), Y.data(), D.data(), s.P.data(), s.R.data(), s.e.data(), SIGMA, NO, NV);
  double worst = 0;
  for (int i = 0; i < NO; ++i) {
    for (int a = 0; a < NV; ++a) {
      worst = std::max(worst, std::fabs(D[i * NV + a] - s.R[i * NV + a] / s.delta(i, a)));
      // Each term averages the reciprocal gaps of rows i and k. X below uses the same average,
      // which makes Y half the derivative of Tr(P X) with respect to R.
      double y = 0;
      for (int k = 0; k < NO; ++k)
        y += -0.5 * s.P[pk(i, k)] * s.R[k * NV + a] / s.delta(i, a) - 0.5 * s.P[pk(i, k)] * s.R[k * NV + a] / s.delta(k, a);
      worst = std::max(worst, std::fabs(Y[i * NV + a] - y));
    }
    for (int j = 0; j <= i; ++j) {
      double x = 0;
      for (int a = 0; a < NV; ++a) x += -s.R[i * NV + a] * s.R[j * NV + a] * (1 / s.delta(i, a) + 1 / s.delta(j, a)) / 2;
      worst = std::max(worst, std::fabs(X[pk(i, j)] - x));
    }
  }
  EXPECT_LT(worst, 1e-14);
  // X null: only D; Y untouched.
  Vec Y0(NO * NV, 3.0);
  qm_denominator_terms(nullptr, Y0.data(), D.data(), s.P.data(), s.R.data(), s.e.data(), SIGMA, NO, NV);
  EXPECT_EQ(Y0, Vec(NO * NV, 3.0));
  // Linear change: W the change of D, V the change of R, Q the change of P,
  // Q2 the unperturbed P.
  const double t = 1e-5;
  // R and P move together because the linear form takes both changes in one call; levels and shift
  // stay fixed.
  auto terms = [&](double at, Vec& Xo, Vec& Yo) {
    Vec Do(NO * NV);
    const Vec R = axpy(s.R, s.dR, at), P = axpy(s.P, s.dP, at);
    qm_denominator_terms(Xo.data(), Yo.data(), Do.data(), P.data(), R.data(), s.e.data(), SIGMA, NO, NV);
  };
  Vec Xp(X.size()), Yp(Y.size()), Xm(X.size()), Ym(Y.size());
  terms(t, Xp, Yp);
  terms(-t, Xm, Ym);
  Vec W(NO * NV);
  // delta does not depend on R, so the change of D is exactly dR / delta and needs no difference
  // quotient.
  for (int i = 0; i < NO; ++i)
    for (int a = 0; a < NV; ++a) W[i * NV + a] = s.dR[i * NV + a] / s.delta(i, a);
  Vec dX(X.size()), dY(Y.size());
  // The change precedes the unperturbed array here (dP, P, then dR before R), while the normalised
  // variant takes P, dP and R, dR. All are plain double arrays, so a swap would still compile.
  qm_denominator_terms_linear(dX.data(), dY.data(), W.data(), s.dP.data(), s.P.data(), s.dR.data(), SIGMA,
                              s.R.data(), s.e.data(), NO, NV);
  Vec fX(X.size()), fY(Y.size());
  // X and Y are quadratic in the step, so the central difference has no truncation error; only
  // rounding divided by 2 t remains.
  for (std::size_t k = 0; k < X.size(); ++k) fX[k] = (Xp[k] - Xm[k]) / (2 * t);
  for (std::size_t k = 0; k < Y.size(); ++k) fY[k] = (Yp[k] - Ym[k]) / (2 * t);
  EXPECT_LT(max_diff(dX, fX), 1e-8);
  EXPECT_LT(max_diff(dY, fY), 1e-8);
}

TEST(QmDenominatorTerms, NormalisedTermsAndTheirLinearChange) {
  const Data s;
  // Block lists end with 0 and their sizes add up to NO: three single rows, one block of three,
  // and a block of two followed by a single row.
  const int per_row[] = {1, 1, 1, 0}, common[] = {NO, 0}, mixed[] = {2, 1, 0};
  for (const int* blocks : {per_row, common, mixed}) {
    SCOPED_TRACE(blocks[0]);
    Vec X(NO * (NO + 1) / 2), Y(NO * NV), T(NO * NV), Z(NO * NV);
    qm_normalised_denominator_terms(X.data(), Y.data(), T.data(), Z.data(), s.P.data(), s.R.data(), SIGMA, blocks,
                                    s.e.data(), NO, NV);
    // The definition: h from block means of the row norms of D.
    Vec nu(NO, 0.0), h(NO);
    // nu[i] is the squared norm of row i of D = R / delta.
    for (int i = 0; i < NO; ++i)
      for (int a = 0; a < NV; ++a) nu[i] += std::pow(s.R[i * NV + a] / s.delta(i, a), 2);
    // Rows of one block share one h. For {2, 1, 0}, rows 0 and 1 both get 1 / (1 + (nu[0] + nu[1])
    // / 2) and row 2 gets 1 / (1 + nu[2]).
    for (int at = 0, b = 0; blocks[b] > 0; at += blocks[b], ++b) {
      double m = 0;
      for (int k = 0; k < blocks[b]; ++k) m += nu[at + k] / blocks[b];
      for (int k = 0; k < blocks[b]; ++k) h[at + k] = 1 / (1 + m);
    }
    double worst = 0;
    for (int i = 0; i < NO; ++i)
      for (int a = 0; a < NV; ++a) {
        worst = std::max(worst, std::fabs(T[i * NV + a] - h[i] * s.R[i * NV + a] / s.delta(i, a)));
        double z = 0;
        for (int k = 0; k < NO; ++k) z += -0.5 * s.P[pk(i, k)] * s.R[k * NV + a];
        worst = std::max(worst, std::fabs(Z[i * NV + a] - z));
      }
    EXPECT_LT(worst, 1e-14);
    // Linear change: U the unperturbed T, V the unperturbed Z, Q the
    // unperturbed Q, Q2 its change, W the change of R.
    const double t = 1e-5;
    auto terms = [&](double at, Vec& Xo, Vec& Yo) {
      Vec To(NO * NV), Zo(NO * NV);
      const Vec R = axpy(s.R, s.dR, at), P = axpy(s.P, s.dP, at);
      qm_normalised_denominator_terms(Xo.data(), Yo.data(), To.data(), Zo.data(), P.data(), R.data(), SIGMA, blocks,
                                      s.e.data(), NO, NV);
    };
    Vec Xp(X.size()), Yp(Y.size()), Xm(X.size()), Ym(Y.size());
    terms(t, Xp, Yp);
    terms(-t, Xm, Ym);
    Vec dX(X.size()), dY(Y.size());
    // T and Z must still hold the results of the first call, made with the unperturbed P and R and
    // the same block list.
    qm_normalised_denominator_terms_linear(dX.data(), dY.data(), T.data(), Z.data(), s.P.data(), s.dP.data(), SIGMA,
                                           s.R.data(), s.dR.data(), blocks, s.e.data(), NO, NV);
    Vec fX(X.size()), fY(Y.size());
    for (std::size_t k = 0; k < X.size(); ++k) fX[k] = (Xp[k] - Xm[k]) / (2 * t);
    for (std::size_t k = 0; k < Y.size(); ++k) fY[k] = (Yp[k] - Ym[k]) / (2 * t);
    // h is a rational function of R, so here the differences also carry a truncation error of
    // order t squared, about 1e-10.
    EXPECT_LT(max_diff(dX, fX), 1e-8);
    EXPECT_LT(max_diff(dY, fY), 1e-8);
  }
}

TEST(QmDenominatorTerms, PackedElementOperations) {
  const int n = 4, np = 10;
  const Vec A0 = test::random_vec(np, 51u), B = test::random_vec(np, 52u), S = test::random_vec(np, 53u);
  Vec A = A0;
  // Only the diagonal of A changes, by S times the diagonal of B; the off-diagonal elements must
  // stay exactly equal.
  qm_packed_diag_matvec_add(A.data(), B.data(), S.data(), n);
  for (int i = 0; i < n; ++i) {
    double want = A0[pk(i, i)];
    for (int j = 0; j < n; ++j) want += S[pk(i, j)] * B[pk(j, j)];
    EXPECT_NEAR(A[pk(i, i)], want, 1e-15);
    for (int j = 0; j < i; ++j) EXPECT_EQ(A[pk(i, j)], A0[pk(i, j)]);
  }
  // The filling of 7.0 would show up if the outer product were added to Y instead of replacing it.
  Vec Y(np, 7.0);
  qm_packed_diag_outer(B.data(), Y.data(), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(Y[pk(i, j)], B[pk(i, i)] * B[pk(j, j)]);
  // Both operations below add to their target, so A and then Y restart from A0.
  A = A0;
  qm_packed_hadamard_axpy(A.data(), B.data(), S.data(), n, -0.5);
  Y = A0;
  qm_packed_square_axpy(B.data(), Y.data(), n, 2.0);
  for (int k = 0; k < np; ++k) {
    EXPECT_DOUBLE_EQ(A[k], A0[k] - 0.5 * B[k] * S[k]);
    EXPECT_DOUBLE_EQ(Y[k], A0[k] + 2.0 * B[k] * B[k]);
  }
  Vec x = {0.5, -0.2, 3.0}, p = {1.0, 2.0, -1.0};
  // x becomes 1 / (1 + x) and p becomes -2 p / (1 + x)^2, the first-order change of that inverse
  // when x changes by 2 p. For x = -0.2 and p = 2 this is -2 * 1.5625 * 2 = -6.25.
  qm_inverse_one_plus(x.data(), p.data(), 3);
  EXPECT_DOUBLE_EQ(x[0], 1 / 1.5);
  EXPECT_DOUBLE_EQ(p[1], -2.0 * (1 / 0.8) * (1 / 0.8) * 2.0);
}

} // namespace qm_denominator_terms_test
} // namespace talvero
