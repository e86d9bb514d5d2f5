// The fitted Coulomb energy d^T V^-1 d of a density approaches the exact
// Coulomb energy (D|D) from below as the fit basis grows: nested
// even-tempered fit sets on water, the exact energy from the stored
// four-centre integrals of the cc-pVDZ orbital basis.
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/stored_jk.hpp"

#include "../estimate_test_support.hpp"
#include "../stage_test_support.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace fit_convergence_test {
namespace {

using test::ShellSpec;

// Appends n single-primitive shells with exponents a b^k, k = 0 ... n - 1: a = 0.15, b = 2.2 gives
// 0.15, 0.33, 0.726 and so on. Raising n with a and b fixed only adds tighter shells, which is
// what nests the fit sets.
void even_tempered(std::vector<ShellSpec>& out, int L, int n, double a, double b) {
  for (int k = 0; k < n; ++k) out.push_back({L, {{a * std::pow(b, k), 1.0}}});
}

// Fit sets of level k; level k + 1 contains every shell of level k.
void fit_sets(int level, std::vector<ShellSpec>& O, std::vector<ShellSpec>& H) {
  // Only the shell counts may depend on the level. A start exponent or ratio that changed with it
  // would break the nesting, and with it the monotonic growth the test checks.
  even_tempered(O, 0, 8 + 3 * level, 0.15, 2.2);
  even_tempered(O, 1, 4 + 2 * level, 0.2, 2.5);
  even_tempered(O, 2, 3 + 2 * level, 0.3, 2.5);
  if (level >= 1) even_tempered(O, 3, 1 + level, 0.5, 2.5);
  if (level >= 2) even_tempered(O, 4, level - 1, 0.8, 2.5);
  even_tempered(H, 0, 4 + 2 * level, 0.1, 2.5);
  even_tempered(H, 1, 2 + level, 0.3, 2.5);
  if (level >= 1) even_tempered(H, 2, level, 0.6, 2.5);
  // Higher angular momenta describe the two-centre products.
  if (level >= 3) even_tempered(H, 3, level - 2, 0.8, 2.5);
  if (level >= 4) even_tempered(O, 5, level - 3, 1.0, 2.5);
  if (level >= 4) even_tempered(H, 4, level - 3, 1.0, 2.5);
}

// x^T A^-1 x for a packed symmetric positive definite A (plain Cholesky).
double inverse_quadratic_form(const std::vector<double>& packed, const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> L(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) L[i * n + j] = packed[i * (i + 1) / 2 + j];
  // Factorises in place, column by column: when column j is reached, the columns to its left are
  // final and the entries of column j still hold those of A.
  for (std::size_t j = 0; j < n; ++j) {
    double d = L[j * n + j];
    for (std::size_t k = 0; k < j; ++k) d -= L[j * n + k] * L[j * n + k];
    EXPECT_GT(d, 0.0) << "metric not positive definite at " << j;
    d = std::sqrt(d);
    L[j * n + j] = d;
    for (std::size_t i = j + 1; i < n; ++i) {
      double s = L[i * n + j];
      for (std::size_t k = 0; k < j; ++k) s -= L[i * n + k] * L[j * n + k];
      L[i * n + j] = s / d;
    }
  }
  // With A = L L^T and L y = x the form equals |y|^2, so forward substitution alone is enough. For
  // A = (4), x = (2): L = 2, y = 1, q = 1 = 2 * 2 / 4.
  double q = 0.0;
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = x[i];
    for (std::size_t k = 0; k < i; ++k) s -= L[i * n + k] * y[k];
    y[i] = s / L[i * n + i];
    q += y[i] * y[i];
  }
  return q;
}

// The gap (D|D) - d^T V^-1 d is the Coulomb self-energy of the fit residual, which cannot be
// negative; this gives the upper bound. A larger nested set can only shrink the residual, so the
// fitted energy must not fall from one level to the next.
TEST(FitConvergence, FittedCoulombEnergyApproachesTheExactOneFromBelow) {
  test::init_runtime(64, 256);
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* orbital = bas_load(0, rec::Basis, mol);
  const int N = orbital->nf;
  const std::size_t U = static_cast<std::size_t>(N) * (N + 1) / 2;

  // A density of five random orbitals, D = C C^T (packed).
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> C(static_cast<std::size_t>(N) * 5);
  for (double& c : C) c = u(gen);
  std::vector<double> D(U, 0.0);
  for (int a = 0; a < N; ++a)
    for (int b = 0; b <= a; ++b)
      for (int k = 0; k < 5; ++k) D[a * (a + 1) / 2 + b] += C[a * 5 + k] * C[b * 5 + k];

  // Exact (D|D) from the stored integrals: J = 2 J[D].
  rec_write(rec::D, 0, D.data(), 8 * static_cast<std::int64_t>(U));
  // The driver has to run before the J/K build, which reads the integrals under rec::VNNNN; its
  // printout is captured to keep the test log short.
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  int2e_stored_jk(rec::test::J, rec::test::K, rec::D, rec::VNNNN, N);
  const std::vector<double> J = test::read_doubles(rec::test::J, static_cast<std::int64_t>(U));
  double exact = 0.0;
  for (int a = 0; a < N; ++a)
    for (int b = 0; b <= a; ++b) {
      const std::size_t ab = a * (a + 1) / 2 + b;
      // The stored J carries a factor 2, so each element of the full square counts one half. A
      // diagonal element occurs once (0.5), an off-diagonal one twice (1.0).
      exact += (a == b ? 0.5 : 1.0) * D[ab] * J[ab];
    }
  ASSERT_GT(exact, 0.0);

  // Starting from zero, the first level only has to give a fitted energy that is not negative.
  double previous = 0.0, first_error = 0.0, error = 0.0;
  for (int level = 0; level < 6; ++level) {
    std::vector<ShellSpec> O, H;
    fit_sets(level, O, H);
    shell_set_rec* sets[2] = {test::make_shell_set(O), nullptr};
    sets[1] = test::make_shell_set(H);
    // Atom 0 takes the O set, atoms 1 and 2 share the H set. Level 0 gives 35 + 2 * 10 = 55
    // functions.
    const int index[3] = {0, 1, 1};
    const shell_set_rec* const s[2] = {sets[0], sets[1]};
    basis_rec* fit = bas_build(3, index, s, orbital->coords);
    const int m = fit->nf;
    std::vector<double> d(m), V(static_cast<std::size_t>(m) * (m + 1) / 2);
    // The threshold 1e-16 is kept far below the 1e-12 slack of the two bounds, so that neglected
    // pairs do not disturb them.
    int2e_coulomb_fit_rhs(D.data(), d.data(), orbital, fit, 1, 0.0, 1e-16);
    int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
    const double fitted = inverse_quadratic_form(V, d);
    error = (exact - fitted) / exact;
    if (level == 0) first_error = error;
    EXPECT_LE(fitted, exact * (1.0 + 1e-12)) << "level " << level << ", " << m << " functions";
    EXPECT_GE(fitted, previous * (1.0 - 1e-12)) << "level " << level;
    previous = fitted;
    std::printf("   level %d: %4d fit functions, relative error %.3e\n", level, m, error);
    // Releases the level's stack memory from sets[0] upwards, the H set and the fit basis
    // included; sets[0] therefore has to be the first allocation of the level.
    mem(sets[0], 0, -1);
  }
  EXPECT_LT(error, 1e-5);
  EXPECT_LT(error, 0.01 * first_error);
  mem(mol, 0, -1);
}

} // namespace
}  // namespace fit_convergence_test
} // namespace talvero
