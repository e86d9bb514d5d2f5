// Fit-metric solves against a plain dense solve of the same metric, and the
// fitted Coulomb-plus-XC response against its definition.
#include "scf/ri/fit_solver.hpp"

#include "../../support/test_support.hpp"
#include "../dft_iterations_test_support.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/householder.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace fit_solver_test {
namespace {

// Packed SPD metric with a spread spectrum, like a Coulomb metric.
std::vector<double> make_metric(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // M is a full n x n matrix stored by columns, and P is the packed lower triangle of M W M^T +
  // 0.001 I, with W diagonal and W_kk = 0.6^k.
  std::vector<double> M(static_cast<std::size_t>(n) * n);
  for (double& x : M) x = u(gen);
  std::vector<double> P(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      // Column k enters with weight 0.6^k, which falls from 1 to about 1.3e-5 at k = 22 for n =
      // 23; this is what spreads the eigenvalues.
      for (int k = 0; k < n; ++k) s += M[i + k * n] * M[j + k * n] * std::pow(0.6, k);
      // The sum above is positive semidefinite, so this term keeps every eigenvalue at or above
      // about 1e-3. The shift test relies on that bound.
      if (i == j) s += 1e-3;
      P[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = s;
    }
  return P;
}

// Reads a symmetric matrix from its lower triangle packed by rows. An upper element is mirrored:
// (1, 2) is read as (2, 1), at 2*3/2 + 1 = 4.
double elem(const std::vector<double>& P, int i, int j) {
  return i >= j ? P[static_cast<std::size_t>(i) * (i + 1) / 2 + j]
                : P[static_cast<std::size_t>(j) * (j + 1) / 2 + i];
}

// Gaussian elimination with partial pivoting in long double.
std::vector<double> dense_solve(const std::vector<double>& P, const std::vector<double>& b,
                                int n, double shift = 0.0) {
  // Augmented matrix stored by rows, n + 1 entries each, with the right-hand side in the last
  // column so that each row operation carries it along.
  std::vector<long double> A(static_cast<std::size_t>(n) * (n + 1));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) A[i * (n + 1) + j] = elem(P, i, j) + (i == j ? shift : 0.0);
    A[i * (n + 1) + n] = b[i];
  }
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[r * (n + 1) + c]) > std::fabs(A[p * (n + 1) + c])) p = r;
    // The swap includes column n, so the right-hand side follows its equation and the solution
    // needs no permutation afterwards.
    for (int j = 0; j <= n; ++j) std::swap(A[c * (n + 1) + j], A[p * (n + 1) + j]);
    for (int r = c + 1; r < n; ++r) {
      // The factor is taken before the loop below, whose first step j = c overwrites A(r, c).
      const long double f = A[r * (n + 1) + c] / A[c * (n + 1) + c];
      for (int j = c; j <= n; ++j) A[r * (n + 1) + j] -= f * A[c * (n + 1) + j];
    }
  }
  std::vector<double> x(n);
  // Back substitution runs from the last row up, because row i needs all x[j] with j > i.
  for (int i = n - 1; i >= 0; --i) {
    long double s = A[i * (n + 1) + n];
    for (int j = i + 1; j < n; ++j) s -= A[i * (n + 1) + j] * x[j];
    x[i] = static_cast<double>(s / A[i * (n + 1) + i]);
  }
  return x;
}

// Factor of the given invert code, as the SCF stores it.
std::vector<double> factor(const std::vector<double>& P, int n, int invert) {
  // The length depends on the code: code 0 holds just the packed triangle, while the other codes
  // need 2n more values behind it, which the tridiagonal branch fills.
  std::vector<double> F(scf_fit_metric_size(n, invert));
  std::copy(P.begin(), P.end(), F.begin());
  if (invert == 0) {
    mat_packed_ldlt(F.data(), n);
  } else {
    double* d = F.data() + P.size();
    eig_householder_tridiag(F.data(), d, d + n, n);
  }
  return F;
}

// Largest componentwise difference between n entries of a, starting at off, and the first n
// entries of b. The offset applies to a alone, so one column of a block can be compared with a
// single solution.
double max_diff(const std::vector<double>& a, const std::vector<double>& b, std::size_t off,
                int n) {
  double m = 0.0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(a[off + i] - b[i]));
  return m;
}

class FitSolver : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 8); }
};

TEST_F(FitSolver, MetricSizeByInvertCode) {
  // The packed triangle takes 10*11/2 = 55 values; codes 1 and 2 add two vectors of 10, giving 75.
  EXPECT_EQ(scf_fit_metric_size(10, 0), 55);
  EXPECT_EQ(scf_fit_metric_size(10, 1), 75);
  EXPECT_EQ(scf_fit_metric_size(10, 2), 75);
}

// invert 0 and invert 1 without a shift equal the plain solve, for several
// right-hand sides, in place and out of place.
TEST_F(FitSolver, UnshiftedModesEqualPlainSolve) {
  const int n = 23, m = 3;
  const auto P = make_metric(n, 7);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> B(static_cast<std::size_t>(n) * m);
  for (double& x : B) x = u(gen);
  for (int mode : {0, 1}) {
    const auto F = factor(P, n, mode);
    // X receives the out-of-place solution, while Y starts as a copy of B and is passed as both
    // input and output.
    std::vector<double> X(B.size(), 0.0), Y = B;
    scf_fit_metric_solve(0.0, F.data(), X.data(), B.data(), n, m, mode);
    scf_fit_metric_solve(0.0, F.data(), Y.data(), Y.data(), n, m, mode);
    for (int j = 0; j < m; ++j) {
      const std::vector<double> b(B.begin() + j * n, B.begin() + (j + 1) * n);
      const auto x = dense_solve(P, b, n);
      // The tolerance follows the largest solution component, since the small eigenvalues of the
      // metric can make x much larger than b.
      double scale = 0.0;
      for (double v : x) scale = std::max(scale, std::fabs(v));
      EXPECT_LT(max_diff(X, x, static_cast<std::size_t>(j) * n, n), 1e-9 * scale) << mode;
      EXPECT_LT(max_diff(Y, x, static_cast<std::size_t>(j) * n, n), 1e-9 * scale) << mode;
    }
  }
}

// Mode 1 with a shift solves (A + s I) x = b exactly; mode 2 corrects the
// shift to second order: its error against A^-1 b falls fourfold when the
// shift is halved, while the plain shifted error only halves.
TEST_F(FitSolver, ShiftedModesAndCorrection) {
  const int n = 18;
  const auto P = make_metric(n, 11);
  // The factor for code 2 is also used with mode 1 below; factor() builds the same data for both
  // codes.
  const auto F = factor(P, n, 2);
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = std::cos(0.7 * i);
  const auto exact = dense_solve(P, b, n);

  // With eigenvalues of at least about 1e-3, s / eigenvalue stays near or below 1e-3, so the
  // leading term of the error in s dominates and the ratios below are meaningful.
  const double s = 1e-6;
  std::vector<double> x1(n);
  scf_fit_metric_solve(s, F.data(), x1.data(), b.data(), n, 1, 1);
  const auto shifted = dense_solve(P, b, n, s);
  double scale = 0.0;
  for (double v : shifted) scale = std::max(scale, std::fabs(v));
  EXPECT_LT(max_diff(x1, shifted, 0, n), 1e-9 * scale);

  double err1[2], err2[2];
  for (int k = 0; k < 2; ++k) {
    // The shifts are 1e-6 for k = 0 and 5e-7 for k = 1.
    const double sh = s / (1 << k);
    std::vector<double> y1(n), y2(n);
    scf_fit_metric_solve(sh, F.data(), y1.data(), b.data(), n, 1, 1);
    scf_fit_metric_solve(sh, F.data(), y2.data(), b.data(), n, 1, 2);
    err1[k] = max_diff(y1, exact, 0, n);
    err2[k] = max_diff(y2, exact, 0, n);
  }
  // To leading order the plain error is s A^-2 b and the corrected one s^2 A^-3 b. Halving s
  // therefore divides them by 2 and 4, and the corrected error is smaller by roughly s /
  // eigenvalue.
  EXPECT_LT(err2[0], 0.1 * err1[0]);
  EXPECT_NEAR(err1[0] / err1[1], 2.0, 0.2);
  EXPECT_NEAR(err2[0] / err2[1], 4.0, 0.5);
}

std::vector<double> solve_dense(const std::vector<double>& P, const std::vector<double>& b, int n) {
  return dense_solve(P, b, n);
}

// The fitted Coulomb-plus-XC response against its definition assembled here
// from the integral operations and dense solves: first-order densities
// C C1^T + C1 C^T, fit coefficients A^-1 (P|mn) D1, kernel products K c1,
// potentials A^-1 (K c1) + c1_a + c1_b and J[f1] C_occ; closed shell: beta
// copies of alpha, F1Cb untouched; count 0 writes nothing.
TEST(FitCoulombResponse, MatchesDefinition) {
  test::init_runtime(64, 128);
  const std::vector<test::StageAtom> water = {
      {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867}};
  const auto [n, m] = test::dft::prepare(water, "cc-pVDZ");
  // Different occupied counts give the alpha and beta blocks different sizes, so an offset
  // computed with the wrong count shows up in the open-shell pass.
  const int na = 5, nb = 4, count = 2;
  std::vector<double> V(static_cast<std::size_t>(m) * (m + 1) / 2);
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
  {
    // The factorization overwrites its argument, so it gets a copy; V must stay the plain metric
    // for the dense reference solves.
    std::vector<double> F = V;
    scf_fit_metric_factor(F.data(), m, 0);
    rec_write(rec::invA, 0, F.data(), 8 * static_cast<std::int64_t>(F.size()));
  }
  std::mt19937 gen(21);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  auto random = [&](std::size_t k) {
    std::vector<double> v(k);
    for (double& x : v) x = u(gen);
    return v;
  };
  const std::size_t pf = V.size();
  // The same-spin kernels are symmetric and packed. The alpha-beta kernel is a full m x m matrix,
  // as it need not be symmetric, and its row index belongs to alpha.
  const auto Kaa = random(pf), Kbb = random(pf), Kab = random(static_cast<std::size_t>(m) * m);
  const auto Ca1 = random(static_cast<std::size_t>(n) * na * count);
  const auto Cb1 = random(static_cast<std::size_t>(n) * nb * count);
  rec_write(rec::faa, 0, Kaa.data(), 8 * static_cast<std::int64_t>(pf));
  rec_write(rec::fbb, 0, Kbb.data(), 8 * static_cast<std::int64_t>(pf));
  rec_write(rec::fab, 0, Kab.data(), 8 * static_cast<std::int64_t>(Kab.size()));
  rec_write(rec::Ca1, 0, Ca1.data(), 8 * static_cast<std::int64_t>(Ca1.size()));
  rec_write(rec::Cb1, 0, Cb1.data(), 8 * static_cast<std::int64_t>(Cb1.size()));
  // The calls below pass rec::Ca as the beta orbitals too, so this one matrix is the reference for
  // both spins; only its leading nocc columns are used.
  const auto C = test::read_doubles(rec::Ca, static_cast<std::int64_t>(n) * n);

  auto kval = [&](const std::vector<double>& K, int i, int j) {
    return i >= j ? K[static_cast<std::size_t>(i) * (i + 1) / 2 + j]
                  : K[static_cast<std::size_t>(j) * (j + 1) / 2 + i];
  };
  // Fit coefficients of the first-order density of block p of C1 (nocc).
  auto fit_of = [&](const std::vector<double>& C1, int nocc, int p) {
    std::vector<double> D(static_cast<std::size_t>(n) * (n + 1) / 2), d(m);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int k = 0; k < nocc; ++k) {
          // Perturbation p starts after p blocks of n x nocc values; for alpha, block 1 starts at
          // 5n.
          const double* c1 = C1.data() + static_cast<std::size_t>(p) * n * nocc;
          s += C[i + n * k] * c1[j + n * k] + c1[i + n * k] * C[j + n * k];
        }
        D[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = s;
      }
    // Uses the same 1e-14 threshold as the tested call, so screening does not separate the two
    // results.
    int2e_coulomb_fit_rhs(D.data(), d.data(), basis, fit, 1, 0.0, 1e-14);
    return solve_dense(V, d, m);
  };
  // J[f] C_occ (n x nocc).
  auto jc = [&](const std::vector<double>& f, int nocc) {
    // J comes back as a packed symmetric matrix and is unpacked element by element in the product
    // with the occupied columns.
    std::vector<double> J(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0), out(n * nocc, 0.0);
    int2e_coulomb_fit_jmat(J.data(), f.data(), basis, fit, 1, 0.0, 1e-14);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < nocc; ++k)
        for (int j = 0; j < n; ++j)
          out[i + n * k] += (i >= j ? J[static_cast<std::size_t>(i) * (i + 1) / 2 + j]
                                    : J[static_cast<std::size_t>(j) * (j + 1) / 2 + i]) *
                            C[j + n * k];
    return out;
  };

  // The outputs are sized by the caller.
  for (const char* r : {rec::da1, rec::db1, rec::fa1, rec::fb1}) rec_alloc(r, 8LL * m * count);
  // Allocated once for both passes: the closed-shell pass reuses the records of the open-shell
  // pass, and F1Cb keeps room for nb columns.
  rec_alloc(rec::F1Ca, 8LL * n * na * count);
  rec_alloc(rec::F1Cb, 8LL * n * nb * count);
  for (int closed : {0, 1}) {
    // The closed-shell call gets the alpha count for beta as well.
    const int nbeta = closed ? na : nb;
    const std::vector<double> sentinel(static_cast<std::size_t>(n) * nb * count, 7.0);
    // Written just before the call, so that a store into F1Cb would replace some of the 7.0
    // values.
    if (closed) rec_write(rec::F1Cb, 0, sentinel.data(), 8LL * n * nb * count);
    {
      scf_fit_coulomb_response({
          .molecule = rec::Molecule, .basis = rec::Basis, .fit = rec::Basis2, .Ca = rec::Ca,
          .Cb = rec::Ca, .Ca1 = rec::Ca1, .Cb1 = rec::Cb1, .F1Ca = rec::F1Ca, .F1Cb = rec::F1Cb,
          .metric = rec::invA, .faa = rec::faa, .fbb = rec::fbb, .fab = rec::fab, .da1 = rec::da1,
          .db1 = rec::db1, .fa1 = rec::fa1, .fb1 = rec::fb1, .thresh = 1e-14, .shift = 0.0,
          .invert = 0, .four = 0, .nocc_a = na, .nocc_b = nbeta, .closed = closed, .count = count});
    }
    const auto da1 = test::read_doubles(rec::da1, static_cast<std::int64_t>(m) * count);
    const auto db1 = test::read_doubles(rec::db1, static_cast<std::int64_t>(m) * count);
    const auto fa1 = test::read_doubles(rec::fa1, static_cast<std::int64_t>(m) * count);
    const auto fb1 = test::read_doubles(rec::fb1, static_cast<std::int64_t>(m) * count);
    const auto F1a = test::read_doubles(rec::F1Ca, static_cast<std::int64_t>(n) * na * count);
    if (closed) {
      // Exact equality is right here, because the beta records are copies and not separately
      // computed values.
      EXPECT_EQ(da1, db1);
      EXPECT_EQ(fa1, fb1);
      EXPECT_EQ(test::read_doubles(rec::F1Cb, static_cast<std::int64_t>(n) * nb * count), sentinel);
    }
    for (int p = 0; p < count; ++p) {
      const auto ca = fit_of(Ca1, na, p);
      // In the closed shell the beta coefficients are the alpha ones, so Cb1 does not enter the
      // reference.
      const auto cb = closed ? ca : fit_of(Cb1, nb, p);
      std::vector<double> ka(m, 0.0), kb(m, 0.0);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
          ka[i] += kval(Kaa, i, j) * ca[j];
          if (!closed) {
            // Alpha takes Kab times the beta coefficients; beta, on the next line, takes the
            // transpose, hence the swapped indices. In the closed shell Kaa alone acts on the
            // alpha coefficients.
            ka[i] += Kab[i + static_cast<std::size_t>(m) * j] * cb[j];
            kb[i] += kval(Kbb, i, j) * cb[j] + Kab[j + static_cast<std::size_t>(m) * i] * ca[j];
          }
        }
      if (closed) kb = ka;
      auto fa = solve_dense(V, ka, m);
      auto fb = closed ? fa : solve_dense(V, kb, m);
      for (int k = 0; k < m; ++k) {
        // Both spins feel the Coulomb potential of the total density, so ca + cb is added to each.
        // It needs no further solve, since the coefficients already contain the inverse metric. In
        // the closed shell this adds 2 ca.
        fa[k] += ca[k] + cb[k];
        fb[k] += ca[k] + cb[k];
      }
      double scale = 0.0;
      for (int k = 0; k < m; ++k) scale = std::max(scale, std::fabs(fa[k]));
      for (int k = 0; k < m; ++k) {
        const std::size_t q = static_cast<std::size_t>(p) * m + k;
        EXPECT_NEAR(da1[q], ca[k], 1e-8 * scale) << closed << p << k;
        EXPECT_NEAR(db1[q], cb[k], 1e-8 * scale) << closed << p << k;
        // The potential records hold the kernel products (batch scratch).
        EXPECT_NEAR(fa1[q], ka[k], 1e-12) << closed << p << k;
        EXPECT_NEAR(fb1[q], kb[k], 1e-12) << closed << p << k;
      }
      // The reference takes the full potential fa, although the fa1 record holds only ka; the
      // complete potential is thus checked through F1Ca.
      const auto ja = jc(fa, na);
      for (int q = 0; q < n * na; ++q)
        EXPECT_NEAR(F1a[static_cast<std::size_t>(p) * n * na + q], ja[q], 1e-8 * scale);
      if (!closed) {
        const auto F1b = test::read_doubles(rec::F1Cb, static_cast<std::int64_t>(n) * nb * count);
        const auto jb = jc(fb, nb);
        for (int q = 0; q < n * nb; ++q)
          EXPECT_NEAR(F1b[static_cast<std::size_t>(p) * n * nb + q], jb[q], 1e-8 * scale);
      }
    }
  }
  // count 0: only the loads; nothing is written.
  rec_write(rec::da1, 0, std::vector<double>(m, 7.0).data(), 8LL * m);
  scf_fit_coulomb_response({
      .molecule = rec::Molecule, .basis = rec::Basis, .fit = rec::Basis2, .Ca = rec::Ca,
      .Cb = rec::Ca, .Ca1 = rec::Ca1, .Cb1 = rec::Cb1, .F1Ca = rec::F1Ca, .F1Cb = rec::F1Cb,
      .metric = rec::invA, .faa = rec::faa, .fbb = rec::fbb, .fab = rec::fab, .da1 = rec::da1,
      .db1 = rec::db1, .fa1 = rec::fa1, .fb1 = rec::fb1, .thresh = 1e-14, .shift = 0.0, .invert = 0,
      .four = 0, .nocc_a = na, .nocc_b = nb, .closed = 0, .count = 0});
  EXPECT_EQ(test::read_doubles(rec::da1, m), std::vector<double>(m, 7.0));
  mem(mol, 0, -1);
}

} // namespace
}  // namespace fit_solver_test
} // namespace talvero
