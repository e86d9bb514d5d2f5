// Kernels of the excited-state solvers: the Davidson subspace step against a
// dense diagonalisation (both modes) and its edge cases, the unit start
// vectors, the orbital-energy difference record and the distance wall term
// against finite differences, and the oscillator-strength sum rule of the
// full-response states over the complete singles space.
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/excited/davidson_step.hpp"
#include "correlation/excited/excitation_record.hpp"
#include "correlation/excited/singles_configurations.hpp"
#include "correlation/excited/tddft_kernels.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace excited_state_kernels_test {
namespace {

class ExcitedStateKernels : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// A symmetric diagonally dominant matrix (column-major n x n) with a
// well-separated diagonal.
std::vector<double> test_matrix(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  std::vector<double> A(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i + n * j] = A[j + n * i] = i == j ? 1.0 + 0.3 * i : u(g);
  return A;
}

// Runs the step to convergence with products from the dense matrix; mode 2
// works on A^2 with the diagonal record holding diag(A). It converges the
// roots of corr_davidson_start_plan for nroots, or with margin false the
// nroots alone from their own start vectors; the nroots lowest eigenvalues
// are returned.
std::vector<double> davidson(const std::vector<double>& A, int n, int nroots, int mode,
                             double threshold, bool margin = true) {
  std::vector<double> Op = A;
  if (mode == 2)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += A[i + n * k] * A[k + n * j];
        Op[i + n * j] = s;
      }
  std::vector<double> d(n);
  for (int i = 0; i < n; ++i) d[i] = A[i + n * i];
  for (const char* r : {"t.R", "t.T", "t.S", "t.D", "t.H"}) rec_alloc(r, 8 * n * (n + 1));
  rec_write(rec::test::t_D, 0, d.data(), 8 * n);
  const corr_davidson_start plan = corr_davidson_start_plan(rec::test::t_D, n, nroots);
  const int roots = margin ? plan.roots : nroots;
  const int start = margin ? plan.vectors : corr_start_vector_count(rec::test::t_D, n, nroots);
  corr_initial_unit_vectors(rec::test::t_T, rec::test::t_D, n, start);
  std::vector<double> lambda(roots), rho(roots), b(n), s(n);
  int K = 0, nnew = start;
  const corr_davidson_records rr{"t.R", "t.T", "t.S", "t.D", "t.H"};
  const corr_davidson_sizes sz{n, roots, 2, mode};
  for (int it = 0; it < 50 && nnew > 0 && K + nnew <= n; ++it) {
    for (int k = K; k < K + nnew; ++k) {
      rec_read(rec::test::t_T, 8 * k * n, b.data(), 8 * n);
      for (int i = 0; i < n; ++i) {
        s[i] = 0.0;
        for (int j = 0; j < n; ++j) s[i] += Op[i + n * j] * b[j];
      }
      rec_write(rec::test::t_S, 8 * k * n, s.data(), 8 * n);
    }
    corr_davidson_subspace_step(rr, lambda.data(), rho.data(), threshold, &K, &nnew, sz);
  }
  for (const char* r : {"t.H", "t.D", "t.S", "t.T", "t.R"}) rec_free(r);
  lambda.resize(nroots);
  return lambda;
}

TEST_F(ExcitedStateKernels, DavidsonStepFindsTheLowestEigenvaluesInBothModes) {
  const int n = 24, nroots = 3;
  const std::vector<double> A = test_matrix(n, 7);
  std::vector<double> packed, V(n * n), w(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(A[i + n * j]);
  eig_sym(packed.data(), V.data(), w.data(), n);
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const std::vector<double> lambda = davidson(A, n, nroots, mode, 1e-9);
    for (int k = 0; k < nroots; ++k)
      EXPECT_NEAR(mode == 2 ? std::sqrt(lambda[k]) : lambda[k], w[k], 1e-10) << k;
  }
}

// Two blocks that the products never mix (as states of different
// symmetry): 26 weakly coupled elements on 1.0, 1.02, ... and four on 1.19
// coupled by -0.15, whose lowest eigenvalue 0.74 is the lowest of the
// matrix. Unit start vectors at the two smallest diagonal elements alone lie
// in the first block and never reach it; the start of the solvers does, and
// the two lowest roots come in order.
TEST_F(ExcitedStateKernels, DavidsonFindsALowRootOutsideTheSmallestDiagonalElements) {
  const int n = 30, nroots = 2;
  std::vector<double> A = test_matrix(n, 3);
  const auto second = [](int i) { return i % 7 == 3; };  // 3, 10, 17, 24
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double& a = A[i + n * j];
      if (second(i) != second(j)) a = 0.0;
      else if (second(i)) a = i == j ? 1.19 : -0.15;
      else if (i == j) a = 1.0 + 0.02 * (i - i / 7 - (i % 7 > 3 ? 1 : 0));
      else a *= 0.2;
    }
  std::vector<double> packed, V(n * n), w(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(A[i + n * j]);
  eig_sym(packed.data(), V.data(), w.data(), n);
  ASSERT_NEAR(w[0], 0.74, 1e-12);
  const std::vector<double> lambda = davidson(A, n, nroots, 1, 1e-9);
  for (int k = 0; k < nroots; ++k) EXPECT_NEAR(lambda[k], w[k], 1e-10) << k;
}

// A low root whose leading element is among the start vectors but whose
// first Ritz value lies above the asked roots: 36 weakly coupled elements
// on 1.0, 1.02, ... and one on 1.075, between the fourth and the fifth,
// coupled by -0.6 to three on 3.0 that the start leaves out; its block never
// mixes with the rest (as a state of another symmetry). Its eigenvalue
// (0.62) is the lowest, but converging the three asked roots alone never
// refines its Ritz value of 1.075, and three of the first block come out;
// with the margin of roots converged above the asked ones it comes down and
// the three lowest come in order.
TEST_F(ExcitedStateKernels, DavidsonRefinesARootWhoseStartLiesAboveTheAskedRoots) {
  const int n = 40, nroots = 3;
  std::vector<double> A = test_matrix(n, 11);
  const int lead = 36; // elements 36 .. 39 form the second block
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double& a = A[i + n * j];
      const bool bi = i >= lead, bj = j >= lead;
      if (bi != bj) a = 0.0;
      else if (!bi) a = i == j ? 1.0 + 0.02 * i : 0.05 * a;
      else if (i == j) a = i == lead ? 1.075 : 3.0;
      else a = i == lead || j == lead ? -0.6 : 0.0;
    }
  std::vector<double> packed, V(n * n), w(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(A[i + n * j]);
  eig_sym(packed.data(), V.data(), w.data(), n);
  ASSERT_LT(w[0], 0.8);
  // A residual threshold of 1e-6: far below it the rounding of the Ritz
  // vectors puts parts of the second block into the new vectors, which
  // the products then amplify.
  const std::vector<double> alone = davidson(A, n, nroots, 1, 1e-6, false);
  EXPECT_GT(alone[0], 0.9);
  const std::vector<double> lambda = davidson(A, n, nroots, 1, 1e-6);
  for (int k = 0; k < nroots; ++k) EXPECT_NEAR(lambda[k], w[k], 1e-9) << k;
}

// The roots converged: the asked ones and max(4, asked / 2) more, at most
// the dimension; the start vectors are those of the roots converged.
TEST_F(ExcitedStateKernels, DavidsonStartPlanConvergesAMarginOfRootsAboveTheAskedOnes) {
  const struct {
    int asked, len, roots;
  } cases[] = {{1, 100, 5}, {5, 100, 9}, {6, 100, 10}, {10, 100, 15}, {20, 100, 30},
               {3, 5, 5},   {8, 8, 8},   {0, 10, 5}};
  std::vector<double> d(100);
  for (int i = 0; i < 100; ++i) d[i] = 0.01 * i;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " of " + std::to_string(c.len));
    EXPECT_EQ(corr_davidson_roots(c.asked, c.len), c.roots);
    const corr_davidson_start plan = corr_davidson_start_plan(d.data(), c.len, c.asked);
    EXPECT_EQ(plan.roots, c.roots);
    EXPECT_EQ(plan.vectors, corr_start_vector_count(d.data(), c.len, c.roots));
  }
}

// Four per root and at least 16 more than the roots, then the rest of a set
// of equal diagonal elements at the cut; never more than the length.
TEST_F(ExcitedStateKernels, StartVectorCountKeepsDegenerateSetsWhole) {
  std::vector<double> d(40);
  for (int i = 0; i < 40; ++i) d[i] = 0.1 * (39 - i);
  EXPECT_EQ(corr_start_vector_count(d.data(), 40, 1), 17);
  EXPECT_EQ(corr_start_vector_count(d.data(), 40, 6), 24);
  EXPECT_EQ(corr_start_vector_count(d.data(), 10, 2), 10);
  // The 17th and 18th smallest (positions 23 and 22) equal, then a pair
  // 5e-7 apart behind them.
  d[22] = d[23];
  d[21] = d[22] + 5e-7;
  EXPECT_EQ(corr_start_vector_count(d.data(), 40, 1), 19);
}

// The CIS starts of five CCSD excited states of nitrogen 6-31G (frozen
// core: 5 occupied, 11 virtual orbitals; its sixteen lowest CIS roots in
// hartree and one above them): thirteen, and the fourteenth with them, the
// partner of the thirteenth; room for the rest of a set of five above the
// thirteen, never more than the singles.
TEST_F(ExcitedStateKernels, CcsdStateStartsTakeTheDegenerateSetAtTheirEndWhole) {
  const int o = 5, v = 11;
  const int base = dcc_ccsd_state_starts(5, o, v), slots = dcc_ccsd_state_start_slots(5, o, v);
  EXPECT_EQ(base, 13);
  EXPECT_EQ(slots, 17);
  EXPECT_EQ(dcc_ccsd_state_start_slots(5, 3, 5), 15);
  std::vector<double> cis = {0.30324, 0.32815, 0.32815, 0.34684, 0.34684, 0.57561,
                             0.57561, 0.63828, 0.86902, 0.86902, 0.87972, 1.00325,
                             1.04132, 1.04132, 1.05036, 1.05251, 1.06};
  EXPECT_EQ(corr_whole_degenerate_count(cis.data(), slots, base), 14);
  cis[13] = 1.04133;
  EXPECT_EQ(corr_whole_degenerate_count(cis.data(), slots, base), 13);
}

// New vectors of which one lies nearly in the subspace (1e-9 of it outside)
// and one nearly along it, beside a vector in the subspace and a new
// direction: the first and the last are kept, orthonormal to the trial
// vectors and to each other to rounding (one Gram-Schmidt pass leaves the
// first at 1e-7 from orthogonal), the others dropped.
TEST_F(ExcitedStateKernels, NewVectorsNearlyInTheSubspaceComeOutOrthonormal) {
  const int n = 8, K = 3;
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto random_vector = [&] {
    std::vector<double> x(n);
    for (double& e : x) e = u(g);
    return x;
  };
  auto dot = [](const std::vector<double>& x, const double* y) {
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) s += x[i] * y[i];
    return s;
  };
  // K orthonormal trial vectors, then a unit direction w outside them.
  std::vector<std::vector<double>> t;
  for (int k = 0; k <= K; ++k) {
    std::vector<double> x = random_vector();
    for (int pass = 0; pass < 2; ++pass)
      for (const std::vector<double>& y : t) {
        const double o = dot(x, y.data());
        for (int i = 0; i < n; ++i) x[i] -= o * y[i];
      }
    const double nu = std::sqrt(dot(x, x.data()));
    for (double& e : x) e /= nu;
    t.push_back(x);
  }
  const std::vector<double> w = t.back();
  t.pop_back();
  rec_alloc(rec::test::t_T, 8 * n * K);
  for (int k = 0; k < K; ++k) rec_write(rec::test::t_T, 8 * n * k, t[k].data(), 8 * n);
  std::vector<double> v(4 * n), b(n);
  const std::vector<double> fresh = random_vector();
  for (int i = 0; i < n; ++i) {
    const double inside = 0.6 * t[0][i] - 0.48 * t[1][i] + 0.64 * t[2][i];
    v[i] = inside + 1e-9 * w[i];
    v[n + i] = inside;
    v[2 * n + i] = v[i] + 1e-12 * t[0][i];
    v[3 * n + i] = fresh[i];
  }
  const int kept =
      corr_orthonormalise_new_vectors(v.data(), 4, rec::test::t_T, K, n, 1e-14, b.data());
  rec_free(rec::test::t_T);
  ASSERT_EQ(kept, 2);
  std::vector<std::vector<double>> basis = t;
  for (int l = 0; l < kept; ++l) basis.emplace_back(v.begin() + l * n, v.begin() + (l + 1) * n);
  for (std::size_t i = 0; i < basis.size(); ++i)
    for (std::size_t j = 0; j <= i; ++j)
      EXPECT_NEAR(dot(basis[i], basis[j].data()), i == j ? 1.0 : 0.0, 1e-14) << i << " " << j;
  // The first kept vector is the part outside the subspace: w.
  EXPECT_NEAR(std::fabs(dot(w, v.data())), 1.0, 1e-6);
}

// The lines of the dominant configurations of x (closed shell, two
// occupied and three virtual orbitals), printed in a child process whose
// files may not grow beyond 1 MiB: a listing that does not end is stopped
// there (status 128 + SIGXFSZ).
test::ChildResult configuration_listing(std::vector<double> x) {
  return test::run_in_child([&x] {
    const rlimit size{1 << 20, 1 << 20}, core{0, 0};
    setrlimit(RLIMIT_FSIZE, &size);
    setrlimit(RLIMIT_CORE, &core);
    const std::string out = test::capture_stdout(
        [&x] { corr_print_singles_configurations(x.data(), 0, 2, 3, 0, 0, true); });
    std::fputs(out.c_str(), stdout);
  });
}

// The listing ends for any vector: at 0.99 of the squares of a normalised
// vector, at 0.99 of the vector's own squared norm when that is below one
// (a state that did not converge), after every element that is not zero,
// and after the first line of a vector that is zero or not a number there.
TEST_F(ExcitedStateKernels, SinglesConfigurationListingEndsForAnyVector) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> x;
    int lines;
  };
  const Case cases[] = {
      {"one dominant coefficient", {0.1, 0.995, 0.0, 0.0, 0.0, 0.0}, 1},
      {"normalised, spread", {0.2, 0.4, -0.8, 0.0, 0.4, 0.0}, 4},
      {"squared norm 0.5", {0.5, 0.0, 0.0, -0.5, 0.0, 0.0}, 2},
      {"squared norm 1e-20", {0.0, 1e-10, 0.0, 0.0, 0.0, 0.0}, 1},
      {"zero", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 1},
      {"not a number first", {nan, 0.5, 0.1, 0.0, 0.0, 0.0}, 1},
      {"not a number later", {0.6, nan, 0.3, 0.0, 0.0, 0.0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ChildResult r = configuration_listing(c.x);
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(test::count_of(r.out, "->"), c.lines) << r.out;
  }
  // Orbitals from 1: occupied 2 (position 3 / 3) to virtual 2 + 0 + 1.
  EXPECT_EQ(configuration_listing({0.0, 0.0, 0.0, 1.0, 0.0, 0.0}).out,
            "   2 ->    3 :  1.0000000\n");
}

TEST_F(ExcitedStateKernels, DavidsonStepEdgeCases) {
  const int n = 4;
  // A diagonal operator: unit start vectors are exact, every residual is 0
  // and equals the threshold 0, so no vector is added.
  std::vector<double> A(n * n, 0.0);
  const double diag[4] = {2.0, 1.0, 1.0, 3.0};
  for (int i = 0; i < n; ++i) A[i + n * i] = diag[i];
  EXPECT_EQ(davidson(A, n, 2, 1, 0.0), (std::vector<double>{1.0, 1.0}));
  // Equal diagonal values: the lower position first.
  rec_alloc(rec::test::u_D, 8 * n);
  rec_alloc(rec::test::u_T, 8 * n * 3);
  rec_write(rec::test::u_D, 0, diag, 8 * n);
  corr_initial_unit_vectors(rec::test::u_T, rec::test::u_D, n, 3);
  std::vector<double> T(3 * n);
  rec_read(rec::test::u_T, 0, T.data(), 8 * 3 * n);
  EXPECT_EQ(T, (std::vector<double>{0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}));
  rec_free(rec::test::u_T);
  rec_free(rec::test::u_D);
}

TEST_F(ExcitedStateKernels, OrbitalEnergyDifferenceRecord) {
  const double e[6] = {-9.0, -1.0, -0.5, -0.3, 0.2, 0.7};
  const double f[6] = {-8.0, -1.5, -0.4, 0.1, 0.3, 0.9};
  rec_alloc(rec::test::ea_t, 48);
  rec_alloc(rec::test::eb_t, 48);
  rec_alloc(rec::test::out_t, 8 * 17);
  rec_write(rec::test::ea_t, 0, e, 48);
  rec_write(rec::test::eb_t, 0, f, 48);
  std::vector<double> out(17);
  // Restricted, one frozen core, 3 alpha and 2 beta active occupied
  // orbitals: closed x open (2 x 1), then occupied x virtual (3 x 2).
  mcscf_excitation_energy_record(rec::test::out_t, rec::test::ea_t, rec::test::eb_t, 1, 3, 2, 6, 1);
  rec_read(rec::test::out_t, 0, out.data(), 8 * 8);
  const std::vector<double> restricted = {0.7, 0.2, 1.2, 1.7, 0.7, 1.2, 0.5, 1.0};
  for (int k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(out[k], restricted[k]) << k;
  // Unrestricted, no core, 2 alpha and 3 beta occupied orbitals.
  mcscf_excitation_energy_record(rec::test::out_t, rec::test::ea_t, rec::test::eb_t, 0, 2, 3, 6, 0);
  rec_read(rec::test::out_t, 0, out.data(), 8 * 17);
  EXPECT_DOUBLE_EQ(out[0], e[2] - e[0]);
  EXPECT_DOUBLE_EQ(out[7], e[5] - e[1]);
  EXPECT_DOUBLE_EQ(out[8], f[3] - f[0]);
  EXPECT_DOUBLE_EQ(out[16], f[5] - f[2]);
  rec_free(rec::test::out_t);
  rec_free(rec::test::eb_t);
  rec_free(rec::test::ea_t);
}

// With A - B = D (no exact exchange) the states of Omega = D^2 + D^(1/2) Q
// D^(1/2) give sum_n omega_n |R_n|^2 = s sum_ia d_ia |mu_ia|^2 over the
// complete singles space, whatever the coupling Q (s = 2 for a closed
// shell, whose moments count both spins; 1 per spin block otherwise): the
// Thomas-Reiche-Kuhn sum in the orbital space.
TEST_F(ExcitedStateKernels, OscillatorStrengthSumRuleOverAllStates) {
  const int N = 5;
  std::mt19937 g(11);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> C(N * N), e = {-1.1, -0.6, 0.2, 0.5, 0.9}, M(3 * N * (N + 1) / 2);
  for (double& x : C) x = u(g);
  for (double& x : M) x = u(g);
  rec_alloc(rec::test::k_C, 8 * N * N);
  rec_alloc(rec::test::k_e, 8 * N);
  rec_alloc(rec::test::k_M, 8 * M.size());
  rec_write(rec::test::k_C, 0, C.data(), 8 * N * N);
  rec_write(rec::test::k_e, 0, e.data(), 8 * N);
  rec_write(rec::test::k_M, 0, M.data(), 8 * M.size());
  for (int restricted : {1, 0}) {
    SCOPED_TRACE(restricted);
    const int Na = 2, Nb = restricted ? 2 : 1;
    const int L = Na * (N - Na) + (restricted ? 0 : Nb * (N - Nb));
    // Gaps, and the reference sum from mu_ia = (C_v^T M_c C_o)_ai.
    std::vector<double> d;
    double reference = 0.0;
    for (int q = 0; q < (restricted ? 1 : 2); ++q) {
      const int no = q == 0 ? Na : Nb;
      for (int i = 0; i < no; ++i)
        for (int a = no; a < N; ++a) {
          d.push_back(e[a] - e[i]);
          for (int c = 0; c < 3; ++c) {
            double mu = 0.0;
            for (int p = 0; p < N; ++p)
              for (int r = 0; r < N; ++r) {
                const int k = p >= r ? p * (p + 1) / 2 + r : r * (r + 1) / 2 + p;
                mu += C[p + N * a] * M[c * N * (N + 1) / 2 + k] * C[r + N * i];
              }
            reference += (restricted ? 2.0 : 1.0) * d.back() * mu * mu;
          }
        }
    }
    // Omega with a random symmetric coupling; its eigenvectors are the states.
    std::vector<double> Q(L * L), packed, V(L * L), w(L);
    for (int i = 0; i < L; ++i)
      for (int j = 0; j <= i; ++j) Q[i + L * j] = Q[j + L * i] = 0.1 * u(g);
    for (int i = 0; i < L; ++i)
      for (int j = 0; j <= i; ++j)
        packed.push_back((i == j ? d[i] * d[i] : 0.0) + std::sqrt(d[i] * d[j]) * Q[i + L * j]);
    eig_sym(packed.data(), V.data(), w.data(), L);
    for (double& x : w) x = std::sqrt(x);
    rec_alloc(rec::test::k_X, 8 * L * L);
    rec_write(rec::test::k_X, 0, V.data(), 8 * L * L);
    const corr_tddft_space space{"k.C", "k.C", "k.e", "k.e", N, Na, Nb, restricted};
    std::vector<double> R(3 * L);
    corr_tddft_transition_moments(space, rec::test::k_M, rec::test::k_X, R.data(), w.data(), L);
    double sum = 0.0;
    for (int n = 0; n < L; ++n)
      sum += w[n] * (R[3 * n] * R[3 * n] + R[3 * n + 1] * R[3 * n + 1] + R[3 * n + 2] * R[3 * n + 2]);
    EXPECT_NEAR(sum, reference, 1e-12 * reference);
    rec_free(rec::test::k_X);
  }
  rec_free(rec::test::k_M);
  rec_free(rec::test::k_e);
  rec_free(rec::test::k_C);
}

TEST(DistanceWallTerm, FiniteDifferencesAndInactiveCases) {
  const double q[3] = {0.1, -0.2, 0.3};
  double p[3] = {1.0, 0.5, -0.4};
  const double d0 = 0.8, k = 2.5;
  double e = 0.0, g[3] = {0, 0, 0}, dd0 = 0.0;
  ASSERT_EQ(mcscf_distance_wall_term(&e, g, &dd0, p, q, d0, k), 1);
  auto energy = [&](const double* x, double r0) {
    double v = 0.0, gg[3] = {0, 0, 0}, t = 0.0;
    mcscf_distance_wall_term(&v, gg, &t, x, q, r0, k);
    return v;
  };
  const double h = 1e-5;
  for (int c = 0; c < 3; ++c) {
    double a[3] = {p[0], p[1], p[2]}, b[3] = {p[0], p[1], p[2]};
    a[c] += h;
    b[c] -= h;
    EXPECT_NEAR(g[c], (energy(a, d0) - energy(b, d0)) / (2 * h), 1e-8) << c;
  }
  EXPECT_NEAR(dd0, (energy(p, d0 + h) - energy(p, d0 - h)) / (2 * h), 1e-8);
  // At d = d0 and with k = 0 nothing is added.
  double d = 0.0;
  for (int c = 0; c < 3; ++c) d += (p[c] - q[c]) * (p[c] - q[c]);
  d = std::sqrt(d);
  double e2 = 1.0, g2[3] = {0, 0, 0}, t2 = 0.0;
  EXPECT_EQ(mcscf_distance_wall_term(&e2, g2, &t2, p, q, d, k), 0);
  EXPECT_EQ(mcscf_distance_wall_term(&e2, g2, &t2, p, q, 0.1, 0.0), 0);
  EXPECT_EQ(e2, 1.0);
  EXPECT_EQ(t2, 0.0);
}

} // namespace
}  // namespace excited_state_kernels_test
} // namespace talvero
