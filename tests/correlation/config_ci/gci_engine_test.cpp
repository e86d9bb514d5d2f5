// Configuration-class CI engine on random integrals with active orbitals:
// the class table, and the stored element list, the sigma vectors, the
// diagonal, the reference block and both Davidson iterations against a
// Hamiltonian built determinant by determinant from creation and
// annihilation operators (Slater-Condon independent); the complete space
// of two electrons against full CI over every determinant.
#include "correlation/config_ci/gci_contracted.hpp"
#include "correlation/config_ci/gci_engine.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"

#include "ci_reference.hpp"
#include "gci_reference.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace talvero {
namespace gci_engine_test {
namespace {

using i64 = std::int64_t;
using test::Fixture;
using test::engine;
using test::make;

TEST(GciClasses, TableLevelsCodesAndSelection) {
  const int count[5] = {1, 7, 26, 36, 36};
  for (int l = 0; l < 5; ++l) EXPECT_EQ(corr_gci_class_count(l), count[l]);
  for (int r = 0; r < 36; ++r) {
    const cci_class_rec& c = corr_gci_class_row(r);
    const int level = std::max(c.ha, c.va) + std::max(c.hb, c.vb);
    const int expect = r == 0 ? 0 : r <= 6 ? 1 : r <= 25 ? 2 : r <= 33 ? 3 : 4;
    EXPECT_EQ(level, expect) << r;
    EXPECT_EQ(c.level, std::max(2 - level, 0)) << r;
    for (int s = 0; s < r; ++s) {
      const cci_class_rec& d = corr_gci_class_row(s);
      EXPECT_FALSE(c.ha == d.ha && c.hb == d.hb && c.va == d.va && c.vb == d.vb);
    }
  }
  const int codes[6][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(corr_gci_pattern_code(codes[k][0], codes[k][1]), k);
  const std::vector<int> pairs = corr_gci_virtual_strings(2, 0, 4);
  ASSERT_EQ(pairs.size(), 12u);
  EXPECT_EQ(pairs[2 * 4], 1);  // rank 4 = {1, 3}: b + a(a-1)/2
  EXPECT_EQ(pairs[2 * 4 + 1], 3);
}

std::vector<double> lowest_eigenvalues(const Fixture& f, int k) {
  std::vector<double> P(static_cast<std::size_t>(f.NT * (f.NT + 1) / 2));
  for (i64 i = 0; i < f.NT; ++i)
    for (i64 j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = f.H[i * f.NT + j];
  std::vector<double> V(static_cast<std::size_t>(f.NT * f.NT)), w(static_cast<std::size_t>(f.NT));
  eig_sym(P.data(), V.data(), w.data(), static_cast<int>(f.NT));
  return {w.begin(), w.begin() + k};
}

class GciEngine : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(32, 32); }
};

// (No, Nf, Na, Nb, Nv, level): active spaces of closed and open shells,
// every selector, a space without inactive orbitals.
TEST_F(GciEngine, ElementsSigmaDiagonalAndSolversAgainstOperators) {
  const int cases[][6] = {{2, 2, 1, 1, 3, 4}, {2, 1, 1, 0, 3, 2}, {1, 2, 2, 1, 2, 1},
                          {0, 2, 1, 1, 3, 4}, {2, 2, 2, 0, 2, 3}, {1, 1, 1, 1, 4, 2}};
  unsigned seed = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c[0] << c[1] << c[2] << c[3] << c[4] << c[5]);
    const Fixture f = make(c[0], c[1], c[2], c[3], c[4], c[5], seed++);
    const gci_engine_args a = engine(f);
    const i64 NT = f.NT;
    ASSERT_GT(NT, f.t.NT[1]);
    // Stored element list = the operator matrix, each pair once.
    const i64 nh = corr_gci_build_matrix(rec::ci_HI, a);
    const std::vector<test::ListElement> list = test::read_element_list(rec::ci_HI);
    EXPECT_EQ(i64(list.size()), nh);
    std::vector<double> S(static_cast<std::size_t>(NT * NT), 0.0);
    std::vector<char> seen(S.size(), 0);
    for (const test::ListElement& e : list) {
      ASSERT_LE(e.lower, e.higher);
      EXPECT_EQ(seen[e.higher * NT + e.lower]++, 0);
      S[e.higher * NT + e.lower] = S[e.lower * NT + e.higher] = e.value;
    }
    for (i64 k = 0; k < NT * NT; ++k) ASSERT_NEAR(S[k], f.H[k], 1e-12) << k / NT << "," << k % NT;

    // Sigma vectors of two random vectors, one confined to the reference.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(2 * NT), 0.0);
    for (i64 k = 0; k < NT; ++k) x[k] = u(gen);
    for (i64 k = 0; k < f.t.NT[1]; ++k) x[NT + k] = u(gen);
    rec_write(rec::test::gci_x, 0, x.data(), 8 * 2 * NT);
    rec_alloc(rec::test::gci_y, 8 * 2 * NT);
    rec_alloc(rec::test::gci_z, 8 * 2 * NT);
    rec_alloc(rec::test::gci_w, 8 * 2 * NT);
    corr_gci_sigma(rec::test::gci_y, rec::test::gci_x, a, 0, 0);
    corr_gci_sigma(rec::test::gci_y, rec::test::gci_x, a, 1, 1);
    corr_gci_matrix_sigma(rec::test::gci_z, rec::test::gci_x, a, 0, 0, 2);
    corr_sparse_sigma(rec::ci_HI, rec::test::gci_x, rec::test::gci_w, 0, 2, NT);
    std::vector<double> y(x.size()), z(x.size()), w(x.size());
    rec_read(rec::test::gci_y, 0, y.data(), 8 * 2 * NT);
    rec_read(rec::test::gci_z, 0, z.data(), 8 * 2 * NT);
    rec_read(rec::test::gci_w, 0, w.data(), 8 * 2 * NT);
    for (int v = 0; v < 2; ++v)
      for (i64 i = 0; i < NT; ++i) {
        double s = 0.0;
        for (i64 j = 0; j < NT; ++j) s += f.H[i * NT + j] * x[v * NT + j];
        EXPECT_NEAR(y[v * NT + i], s, 1e-11);
        EXPECT_NEAR(z[v * NT + i], s, 1e-11);
        EXPECT_NEAR(w[v * NT + i], s, 1e-11);
      }

    // Class pair by class pair: an input confined to one class gives, in
    // every class, the product with that column block of the matrix (the
    // pairs of two all-zero blocks are skipped).
    for (int cj = 0; cj < f.t.nclass; ++cj) {
      if (f.t.NT[cj + 1] == f.t.NT[cj]) continue;
      std::vector<double> xj(static_cast<std::size_t>(NT), 0.0), yj(xj.size());
      for (i64 k = f.t.NT[cj]; k < f.t.NT[cj + 1]; ++k) xj[k] = u(gen);
      rec_write(rec::test::gci_x, 0, xj.data(), 8 * NT);
      corr_gci_sigma(rec::test::gci_y, rec::test::gci_x, a, 0, 0);
      rec_read(rec::test::gci_y, 0, yj.data(), 8 * NT);
      for (i64 i = 0; i < NT; ++i) {
        double r = 0.0;
        for (i64 j = f.t.NT[cj]; j < f.t.NT[cj + 1]; ++j) r += f.H[i * NT + j] * xj[j];
        ASSERT_NEAR(yj[i], r, 1e-11) << "class " << cj << " row " << i;
      }
    }

    // Diagonal, from the list too; the reference block.
    rec_alloc(rec::test::gci_d, 8 * NT);
    rec_alloc(rec::test::gci_e, 8 * NT);
    corr_gci_diagonal(rec::test::gci_d, a);
    corr_sparse_diagonal(rec::ci_HI, rec::test::gci_e, NT);
    std::vector<double> d(static_cast<std::size_t>(NT)), e(d.size());
    rec_read(rec::test::gci_d, 0, d.data(), 8 * NT);
    rec_read(rec::test::gci_e, 0, e.data(), 8 * NT);
    for (i64 i = 0; i < NT; ++i) {
      EXPECT_NEAR(d[i], f.H[i * NT + i], 1e-12);
      EXPECT_NEAR(e[i], f.H[i * NT + i], 1e-12);
    }
    const i64 F = f.t.NT[1];
    rec_alloc(rec::test::gci_r, 8 * F * (F + 1) / 2);
    corr_gci_reference_hamiltonian(rec::test::gci_r, a, F);
    std::vector<double> R(static_cast<std::size_t>(F * (F + 1) / 2)), L(R.size());
    rec_read(rec::test::gci_r, 0, R.data(), 8 * i64(R.size()));
    corr_sparse_leading_block(rec::ci_HI, L.data(), F);
    for (i64 i = 0; i < F; ++i)
      for (i64 j = 0; j <= i; ++j) {
        EXPECT_NEAR(R[i * (i + 1) / 2 + j], f.H[i * NT + j], 1e-12);
        EXPECT_NEAR(L[i * (i + 1) / 2 + j], f.H[i * NT + j], 1e-12);
      }

    // Both Davidson iterations: the lowest states of the dense matrix.
    const int M = std::min<int>(2, static_cast<int>(F));
    const std::vector<double> ev = lowest_eigenvalues(f, M);
    const double E0 = 0.25, kReached = 1e-7;
    rec_alloc(rec::ci_T, 8 * M * NT);
    rec_alloc(rec::ci_E, 8 * M);
    for (int path = 0; path < 2; ++path) {
      if (path == 0) {
        gci_solver_args s;
        s.e = a;
        s.T = rec::ci_T;
        s.E = rec::ci_E;
        s.E0 = E0;
        // The residuals of this matrix halve about every two vectors, and
        // 1e-7 is what both solvers reach within their 32 vectors per state
        // (the energies are then exact to far below 1e-9); a threshold
        // they do not reach stops the run.
        s.eps = kReached;
        s.n = M;
        corr_gci_davidson(s);
      } else {
        mcscf_ci_list_davidson(rec::ci_HI, rec::ci_T, rec::ci_E, E0, kReached, M, NT, F);
      }
      std::vector<double> En(static_cast<std::size_t>(M));
      rec_read(rec::ci_E, 0, En.data(), 8 * M);
      for (int k = 0; k < M; ++k) EXPECT_NEAR(En[k] - E0, ev[k], 1e-9) << "path " << path;
    }
    rec_free(rec::ci_E);
    rec_free(rec::ci_T);
    rec_free(rec::test::gci_r);
    rec_free(rec::test::gci_e);
    rec_free(rec::test::gci_d);
    rec_free(rec::test::gci_w);
    rec_free(rec::test::gci_z);
    rec_free(rec::test::gci_y);
    rec_free(rec::test::gci_x);
    rec_free(rec::ci_HI);
    rec_free(rec::ci_Ko);
    rec_free(rec::ci_Rmm);
    rec_free(rec::ci_Fm);
  }
}

// One inactive orbital, no active ones, three virtual orbitals and all
// classes: every determinant of two electrons, so the lowest root is the
// full CI over the whole determinant space.
TEST_F(GciEngine, TwoElectronsSpanTheCompleteSpace) {
  const Fixture f = make(1, 0, 0, 0, 3, 4, 7);
  EXPECT_EQ(f.NT, 16);
  const test::ActiveIntegrals I = test::random_active_integrals(4, 7);
  const test::DeterminantBasis b = test::determinant_basis(1, 1, 4);
  const std::vector<double> Hf = test::reference_hamiltonian(I, b);
  const i64 F = static_cast<i64>(b.bits.size());
  std::vector<double> P(static_cast<std::size_t>(F * (F + 1) / 2));
  for (i64 i = 0; i < F; ++i)
    for (i64 j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = Hf[i * F + j];
  std::vector<double> V(static_cast<std::size_t>(F * F)), w(static_cast<std::size_t>(F));
  eig_sym(P.data(), V.data(), w.data(), static_cast<int>(F));
  const gci_engine_args a = engine(f);
  rec_alloc(rec::ci_T, 8 * f.NT);
  rec_alloc(rec::ci_E, 8);
  gci_solver_args s;
  s.e = a;
  s.T = rec::ci_T;
  s.E = rec::ci_E;
  s.eps = 1e-10;
  corr_gci_davidson(s);
  double e = 0.0;
  rec_read(rec::ci_E, 0, &e, 8);
  EXPECT_NEAR(e, w[0], 1e-10);
}

// Contracted CI with active orbitals: for every state the energy lies
// between the reference (complete-active-space) energy and the
// uncontracted one of the same classes; with one active orbital the
// reference class holds the reference vector alone.
TEST_F(GciEngine, ContractedCiLiesBetweenReferenceAndFullClasses) {
  const int cases[][6] = {{2, 2, 1, 1, 3, 2}, {1, 3, 2, 1, 2, 1}, {2, 1, 1, 1, 3, 2}};
  unsigned seed = 31;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c[0] << c[1] << c[2] << c[3] << c[4] << c[5]);
    const Fixture f = make(c[0], c[1], c[2], c[3], c[4], c[5], seed++);
    const gci_engine_args a = engine(f);
    const i64 F = f.t.NT[1];
    if (c[1] == 1) {
      EXPECT_EQ(corr_cci_class_size(f.t, 0), 1);
    }
    std::vector<double> Hr(static_cast<std::size_t>(F * (F + 1) / 2));
    for (i64 i = 0; i < F; ++i)
      for (i64 j = 0; j <= i; ++j) Hr[i * (i + 1) / 2 + j] = f.H[i * f.NT + j];
    std::vector<double> V(static_cast<std::size_t>(F * F)), er(static_cast<std::size_t>(F));
    eig_sym(Hr.data(), V.data(), er.data(), static_cast<int>(F));
    const int M = std::min<int>(2, static_cast<int>(F));
    const std::vector<double> full = lowest_eigenvalues(f, M);
    rec_alloc(rec::ci_T, 8 * M * f.NT);
    rec_alloc(rec::ci_E, 8 * M);
    gci_solver_args s;
    s.e = a;
    s.T = rec::ci_T;
    s.E = rec::ci_E;
    s.n = M;
    corr_cci_solve(s);
    std::vector<double> E(static_cast<std::size_t>(M)), T(static_cast<std::size_t>(M * f.NT));
    rec_read(rec::ci_E, 0, E.data(), 8 * M);
    rec_read(rec::ci_T, 0, T.data(), 8 * M * f.NT);
    for (int k = 0; k < M; ++k) {
      EXPECT_LE(E[k], er[k] + 1e-10) << k;
      if (k == 0) {
        EXPECT_GE(E[k], full[0] - 1e-10);
      }
      // The stored vector gives the energy as a Rayleigh quotient.
      double xx = 0.0, xhx = 0.0;
      const double* x = T.data() + k * f.NT;
      for (i64 i = 0; i < f.NT; ++i) {
        xx += x[i] * x[i];
        for (i64 j = 0; j < f.NT; ++j) xhx += x[i] * f.H[i * f.NT + j] * x[j];
      }
      EXPECT_NEAR(xhx / xx, E[k], 1e-8) << k;
    }
    EXPECT_LT(E[0], er[0] - 1e-6);
    rec_free(rec::ci_E);
    rec_free(rec::ci_T);
    rec_free(rec::ci_Ko);
    rec_free(rec::ci_Rmm);
    rec_free(rec::ci_Fm);
  }
}

// The explicit builders over full determinant lists against the operator
// Hamiltonian: the packed matrix and the diagonal record; the Fock pair of
// each determinant against dense contractions of the full integrals, and
// its energy 1/2 sum (h + F) over the occupied spin orbitals against the
// diagonal element.
TEST(GciDeterminantBuilders, MatrixDiagonalAndFockPairAgainstTheOperatorHamiltonian) {
  test::init_runtime(32, 32);
  const unsigned seed = 73;
  const Fixture f = make(1, 2, 2, 1, 2, 2, seed);
  const test::ActiveIntegrals I = test::random_active_integrals(f.n, seed);
  const i64 NT = f.NT;
  const int la = f.t.la(), lb = f.t.lb(), n = f.n;
  ASSERT_GT(NT, 5);
  std::vector<double> H(static_cast<std::size_t>(NT * (NT + 1) / 2), -7.0);
  corr_det_matrix_packed(H.data(), {I.h.data(), I.g.data(), f.Kn.data(), n, la, lb, NT});
  rec_write(rec::ci_Kn, 0, f.Kn.data(), 4 * i64(f.Kn.size()));
  rec_alloc(rec::test::gci_d, 8 * NT);
  corr_det_diagonal_record(rec::test::gci_d, rec::ci_Fm, rec::ci_Rmm, rec::ci_Kn, n, la, lb, NT);
  std::vector<double> d(static_cast<std::size_t>(NT));
  rec_read(rec::test::gci_d, 0, d.data(), 8 * NT);
  for (i64 i = 0; i < NT; ++i) {
    EXPECT_NEAR(d[i], f.H[i * NT + i], 1e-12);
    for (i64 j = 0; j <= i; ++j) ASSERT_NEAR(H[i * (i + 1) / 2 + j], f.H[i * NT + j], 1e-12);
  }
  auto eri = [&](int p, int q, int r, int s) { return I.full[((p * n + q) * n + r) * n + s]; };
  const i64 np = i64(n) * (n + 1) / 2;
  std::vector<double> Fa(static_cast<std::size_t>(np)), Fb(Fa.size());
  for (i64 D = 0; D < NT; D += 3) {
    const int* alpha = f.Kn.data() + D * (la + lb);
    const int* beta = alpha + la;
    corr_det_fock_pair(Fa.data(), Fb.data(), I.h.data(), I.g.data(), alpha, beta, la, lb, n);
    for (int i = 0; i < n; ++i)
      for (int l = 0; l <= i; ++l) {
        double fa = I.h1[i * n + l], fb = fa;
        for (int k = 0; k < la; ++k)
          fa += eri(alpha[k], alpha[k], i, l) - eri(alpha[k], i, alpha[k], l),
              fb += eri(alpha[k], alpha[k], i, l);
        for (int k = 0; k < lb; ++k)
          fa += eri(beta[k], beta[k], i, l),
              fb += eri(beta[k], beta[k], i, l) - eri(beta[k], i, beta[k], l);
        EXPECT_NEAR(Fa[i * (i + 1) / 2 + l], fa, 1e-12);
        EXPECT_NEAR(Fb[i * (i + 1) / 2 + l], fb, 1e-12);
      }
    double e = 0.0;
    for (int k = 0; k < la; ++k)
      e += 0.5 * (I.h1[alpha[k] * (n + 1)] + Fa[alpha[k] * (alpha[k] + 3) / 2]);
    for (int k = 0; k < lb; ++k)
      e += 0.5 * (I.h1[beta[k] * (n + 1)] + Fb[beta[k] * (beta[k] + 3) / 2]);
    EXPECT_NEAR(e, f.H[D * NT + D], 1e-12);
  }
  rec_free(rec::test::gci_d);
  rec_free(rec::ci_Kn);
  rec_free(rec::ci_Ko);
  rec_free(rec::ci_Rmm);
  rec_free(rec::ci_Fm);
}

} // namespace
}  // namespace gci_engine_test
} // namespace talvero
