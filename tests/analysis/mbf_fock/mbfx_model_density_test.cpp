// Block model density and idempotency residual: the residual against the
// diagonal blocks of P^2 - P of a dense model density built here from the
// definition (both representations, per-block and total trace), directional
// derivatives against central differences in the eigenvector entries, the
// energies and the rotation angles, and the reverse gradients against the
// directional ones (dot-product test).
#include "analysis/mbf_fock/mbfx_model_density.hpp"

#include "analysis/mbf_fock/mbfx_rotations.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_model_density_test {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;
using test::packed_at;

int tri(int n) { return n * (n + 1) / 2; }

class MbfxModelDensity : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// Blocks of sizes 2, 1 and 3 with orthonormal eigenvectors, positive
// orbital energies (no energy sum near zero), a symmetric F and targets.
struct Model {
  std::vector<int> offs{0, 2, 3, 6};
  int nblk = 3, N = 6;
  dvec U, eps, F, c{1.1, 0.3, 1.7};
  double a = 2.9;
  int nU = 0, nth = 0, nr = 0;
  Model() {
    for (int b = 0; b < nblk; ++b) {
      const int n = offs[b + 1] - offs[b];
      dvec w, V;
      test::jacobi_eigen(test::packed_to_dense(test::random_symmetric(n, 100 + b), n), n, w, &V);
      U.insert(U.end(), V.begin(), V.end());
      nU += n * n;
      nth += n * (n - 1) / 2;
      nr += tri(n);
    }
    eps = test::random_values(N, 7, 0.4, 1.3);
    F = test::random_symmetric(N, 8);
  }
  int size(int b) const { return offs[b + 1] - offs[b]; }
  int uoff(int b) const {
    int s = 0;
    for (int k = 0; k < b; ++k) s += size(k) * size(k);
    return s;
  }
  int roff(int b) const {
    int s = 0;
    for (int k = 0; k < b; ++k) s += tri(size(k));
    return s;
  }
};

// -U_j [(U_j^T Q U_i)/(e_k + e_l)] U_i^T for a dense n_j x n_i block Q.
dvec denominator(const dvec& Q, const Model& m, const dvec& U, const dvec& eps, int j, int i) {
  const int nj = m.size(j), ni = m.size(i);
  const dvec Uj(U.begin() + m.uoff(j), U.begin() + m.uoff(j) + nj * nj);
  const dvec Ui(U.begin() + m.uoff(i), U.begin() + m.uoff(i) + ni * ni);
  dvec M = dense_mul(dense_mul(Uj, Q, nj, nj, ni, true), Ui, nj, ni, ni);
  for (int l = 0; l < ni; ++l)
    for (int k = 0; k < nj; ++k) M[dense_at(k, l, nj)] /= -(eps[m.offs[j] + k] + eps[m.offs[i] + l]);
  return dense_mul(dense_mul(Uj, M, nj, nj, ni), Ui, nj, ni, ni, false, true);
}

// Full model density (function basis): per-block targets, or the total
// target when total is set.
dvec dense_model(const Model& m, const dvec& U, const dvec& eps, bool total) {
  const int N = m.N;
  const dvec Fd = test::packed_to_dense(m.F, N);
  auto block = [&](const dvec& A, int j, int i) {
    dvec B(m.size(j) * m.size(i));
    for (int l = 0; l < m.size(i); ++l)
      for (int k = 0; k < m.size(j); ++k)
        B[dense_at(k, l, m.size(j))] = A[dense_at(m.offs[j] + k, m.offs[i] + l, N)];
    return B;
  };
  dvec P(N * N, 0.0);
  std::vector<dvec> X(m.nblk), Y(m.nblk);
  double g = 0.0, h = 0.0;
  for (int b = 0; b < m.nblk; ++b) {
    X[b] = denominator(block(Fd, b, b), m, U, eps, b, b);
    Y[b] = denominator(test::dense_identity(m.size(b)), m, U, eps, b, b);
    for (int k = 0; k < m.size(b); ++k) g += Y[b][dense_at(k, k, m.size(b))], h += X[b][dense_at(k, k, m.size(b))] + 0.5;
  }
  for (int i = 0; i < m.nblk; ++i)
    for (int j = 0; j <= i; ++j) {
      dvec B;
      if (i == j) {
        const int n = m.size(i);
        double tx = 0.0, ty = 0.0;
        for (int k = 0; k < n; ++k) tx += X[i][dense_at(k, k, n)] + 0.5, ty += Y[i][dense_at(k, k, n)];
        const double lambda = total ? (m.a - h) / g : (m.c[i] - tx) / ty;
        B = X[i];
        for (int k = 0; k < n * n; ++k) B[k] += lambda * Y[i][k];
        for (int k = 0; k < n; ++k) B[dense_at(k, k, n)] += 0.5;
      } else {
        B = denominator(block(Fd, j, i), m, U, eps, j, i);
      }
      for (int l = 0; l < m.size(i); ++l)
        for (int k = 0; k < m.size(j); ++k)
          P[dense_at(m.offs[j] + k, m.offs[i] + l, N)] = P[dense_at(m.offs[i] + l, m.offs[j] + k, N)] =
              B[dense_at(k, l, m.size(j))];
    }
  return P;
}

// The residual layout of the diagonal blocks of P^2 - P, in the function
// basis (t = 1) or each block's eigenbasis (t = 0).
dvec dense_residual(const Model& m, const dvec& U, const dvec& eps, bool total, int t) {
  const int N = m.N;
  const dvec P = dense_model(m, U, eps, total);
  dvec R = dense_mul(P, P, N, N, N);
  for (int k = 0; k < N * N; ++k) R[k] -= P[k];
  dvec r;
  for (int b = 0; b < m.nblk; ++b) {
    const int n = m.size(b);
    dvec Rb(n * n);
    for (int l = 0; l < n; ++l)
      for (int k = 0; k < n; ++k) Rb[dense_at(k, l, n)] = R[dense_at(m.offs[b] + k, m.offs[b] + l, N)];
    if (t == 0) {
      const dvec Ub(U.begin() + m.uoff(b), U.begin() + m.uoff(b) + n * n);
      Rb = dense_mul(dense_mul(Ub, Rb, n, n, n, true), Ub, n, n, n);
    }
    dvec p = test::dense_to_packed(Rb, n);
    for (int k = 0; k < n; ++k) p[packed_at(k, k)] *= 0.5;
    r.insert(r.end(), p.begin(), p.end());
  }
  return r;
}

dvec residual_of(const Model& m, const dvec& U, const dvec& eps, bool total, int t) {
  dvec r(m.nr, 7.0);
  if (total)
    oos_idem_residual_total(r.data(), U.data(), eps.data(), m.F.data(), m.offs.data(), m.nblk, m.a, t);
  else
    oos_idem_residual(r.data(), U.data(), eps.data(), m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
  return r;
}

double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

TEST_F(MbfxModelDensity, ResidualIsTheDiagonalBlocksOfPSquaredMinusP) {
  const Model m;
  // The model is far from idempotent, so the comparison is not trivial.
  EXPECT_GT(test::dense_max_diff(residual_of(m, m.U, m.eps, false, 1), dvec(m.nr, 0.0)), 0.05);
  for (bool total : {false, true})
    for (int t : {1, 0})
      EXPECT_LT(test::dense_max_diff(residual_of(m, m.U, m.eps, total, t),
                                     dense_residual(m, m.U, m.eps, total, t)),
                1e-13)
          << total << t;

  // One block: the total model with a = c_0 is the per-block model.
  Model one;
  one.offs = {0, 3};
  one.nblk = 1;
  one.N = 3;
  one.U.assign(m.U.begin() + m.uoff(2), m.U.end());
  one.eps.assign(m.eps.begin() + 3, m.eps.end());
  one.F = test::random_symmetric(3, 9);
  one.c = {1.2};
  one.a = 1.2;
  one.nr = 6;
  EXPECT_LT(test::dense_max_diff(residual_of(one, one.U, one.eps, true, 1),
                                 residual_of(one, one.U, one.eps, false, 1)),
            1e-14);
}

// Directional derivatives in the raw eigenvector entries and energies
// against central differences (step 1e-5: errors of order 1e-10), and the
// reverse gradient paired with the direction against w . dr.
TEST_F(MbfxModelDensity, DerivativesAgreeWithDifferencesAndEachOther) {
  const Model m;
  const dvec dU = test::random_values(m.nU, 21), de = test::random_values(m.N, 22);
  const dvec w = test::random_values(m.nr, 23);
  const double h = 1e-5;
  for (bool total : {false, true})
    for (int t : {1, 0}) {
      dvec dr(m.nr, 5.0);
      if (total)
        oos_idem_residual_total_jvp(dr.data(), m.U.data(), m.eps.data(), dU.data(), de.data(),
                                    m.F.data(), m.a, m.offs.data(), m.nblk, t);
      else
        oos_idem_residual_jvp(dr.data(), m.U.data(), m.eps.data(), dU.data(), de.data(), m.F.data(),
                              m.c.data(), m.offs.data(), m.nblk, t);
      dvec Up = m.U, Um = m.U, ep = m.eps, em = m.eps;
      for (int k = 0; k < m.nU; ++k) Up[k] += h * dU[k], Um[k] -= h * dU[k];
      for (int k = 0; k < m.N; ++k) ep[k] += h * de[k], em[k] -= h * de[k];
      const dvec rp = residual_of(m, Up, ep, total, t), rm = residual_of(m, Um, em, total, t);
      for (int k = 0; k < m.nr; ++k) EXPECT_NEAR(dr[k], (rp[k] - rm[k]) / (2 * h), 1e-8) << total << t;
      if (total) continue;
      dvec GU(m.nU, 3.0), Ge(m.N, 3.0);
      oos_idem_residual_vjp(GU.data(), Ge.data(), m.U.data(), m.eps.data(), w.data(), m.F.data(),
                            m.c.data(), m.offs.data(), m.nblk, t);
      EXPECT_NEAR(dot(GU, dU) + dot(Ge, de), dot(w, dr), 1e-12) << t;
    }
}

// Along rotation angles: the directional derivative against central
// differences of the rotated eigenvectors, and the angle gradient paired
// with the direction against w . dr.
TEST_F(MbfxModelDensity, RotationDerivativesAgree) {
  const Model m;
  const dvec dth = test::random_values(m.nth, 31), de = test::random_values(m.N, 32);
  const dvec w = test::random_values(m.nr, 33);
  const double h = 1e-5;
  for (bool total : {false, true})
    for (int t : {1, 0}) {
      dvec dr(m.nr);
      if (total)
        oos_idem_residual_total_jvp_rot(dr.data(), m.U.data(), m.eps.data(), dth.data(), de.data(),
                                        m.F.data(), m.a, m.offs.data(), m.nblk, t);
      else
        oos_idem_residual_jvp_rot(dr.data(), m.U.data(), m.eps.data(), dth.data(), de.data(),
                                  m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
      auto rotated = [&](double s) {
        dvec U = m.U, eps = m.eps, ang = dth;
        for (double& x : ang) x *= s;
        mbfx_apply_block_rotations(U.data(), ang.data(), m.offs.data(), m.nblk);
        for (int k = 0; k < m.N; ++k) eps[k] += s * de[k];
        return residual_of(m, U, eps, total, t);
      };
      const dvec rp = rotated(h), rm = rotated(-h);
      for (int k = 0; k < m.nr; ++k) EXPECT_NEAR(dr[k], (rp[k] - rm[k]) / (2 * h), 1e-8) << total << t;
      if (total) continue;
      dvec Gth(m.nth, 3.0), Ge(m.N, 3.0);
      oos_idem_residual_vjp_rot(Gth.data(), Ge.data(), m.U.data(), m.eps.data(), w.data(),
                                m.F.data(), m.c.data(), m.offs.data(), m.nblk, t);
      EXPECT_NEAR(dot(Gth, dth) + dot(Ge, de), dot(w, dr), 1e-12) << t;
    }
}

TEST_F(MbfxModelDensity, NoBlocksLeavesOutputsUntouched) {
  const Model m;
  dvec r(4, 2.5);
  const int offs[] = {0};
  oos_idem_residual(r.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(), offs, 0, 1);
  oos_idem_residual_total(r.data(), m.U.data(), m.eps.data(), m.F.data(), offs, 0, 1.0, 1);
  for (double x : r) EXPECT_EQ(x, 2.5);
}

} // namespace mbfx_model_density_test
} // namespace talvero
