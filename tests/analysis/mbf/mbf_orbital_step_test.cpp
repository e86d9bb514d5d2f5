// The orbital step in a non-orthogonal basis and the MBF energy over shell
// contractions: finite differences of the energy and of its matrix and
// block derivatives (errors of the size of the step squared), closed-shell
// identities, and the serial member against the collective one.
#include "analysis/mbf/contraction_energy.hpp"
#include "analysis/mbf/contraction_newton.hpp"
#include "analysis/mbf/orbital_step.hpp"

#include "mbf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_orbital_step_test {
namespace {

using dvec = std::vector<double>;
using test::dense_mul;

// Each case runs the library's own difference check, which returns its largest deviations through
// m1 and m2 and prints the matrices it compared. The test bounds those two numbers and counts
// labels in the captured text, so the printed layout is part of what is held fixed.
TEST(MbfOrbitalStep, FiniteDifferencesOfEnergyAndDerivatives) {
  test::init_runtime();
  const int n = 5;
  const dvec S = test::dense_to_packed(test::random_positive_definite(n, 301), n);
  const dvec F = test::dense_to_packed(test::random_positive_definite(n, 307, 1.0), n);
  // nc core functions decoupled with kc = 1.
  struct Case { int nc, na, nb, kc; };
  // Equal spins, unequal spins and an empty second spin, first without a core and then with one.
  // The decoupling flag kc is 1 exactly where nc is above zero.
  for (const Case c : {Case{0, 2, 2, 0}, Case{0, 3, 1, 0}, Case{0, 2, 0, 0}, Case{2, 2, 2, 1},
                       Case{2, 3, 1, 1}, Case{1, 2, 0, 1}}) {
    // Both start at 1.0, far above the bounds below, so a check that never wrote them would fail
    // the test.
    double m1 = 1.0, m2 = 1.0;
    const std::string out = test::capture_stdout([&] {
      // The two sizes must add up to n, because F and S are packed for the full basis: nc = 2
      // passes 2 and 3, matching the 15 packed elements of n = 5.
      mbf_orbital_step_check(&m1, &m2, F.data(), S.data(), c.nc, n - c.nc, c.na, c.nb, c.kc);
    });
    EXPECT_LT(m1, 1e-7) << c.nc << " " << c.na << " " << c.nb;
    EXPECT_LT(m2, 1e-6) << c.nc << " " << c.na << " " << c.nb;
    EXPECT_EQ(test::count_of(out, "kc=" + std::to_string(c.kc) + "\n"), 1);
    EXPECT_EQ(test::count_of(out, "Dx\n"), 2);
    EXPECT_EQ(test::count_of(out, "Wx\n"), 2);
    EXPECT_EQ(test::count_of(out, "W( 1, 2) ="), 1);
  }
}

TEST(MbfOrbitalStep, ClosedShellIdentitiesAndTheSerialMember) {
  test::init_runtime();
  const int n = 6, na = 2;
  const dvec S = test::dense_to_packed(test::random_positive_definite(n, 311), n);
  const dvec F = test::dense_to_packed(test::random_positive_definite(n, 313, 1.0), n);
  const dvec dF = test::dense_to_packed(test::random_positive_definite(n, 317, 1.0), n);
  const dvec dS = test::dense_to_packed(test::random_positive_definite(n, 331, 0.3), n);
  const std::size_t p = F.size();
  double E1 = 0.0, E2 = 0.0;
  dvec D1(p), W1(p), dD1(p), dW1(p), D2(p), W2(p), dD2(p), dW2(p);
  const dvec ones(n, 1.0);
  mbf_orbital_step_args a;
  a.E = &E1;
  a.D = D1.data();
  a.W = W1.data();
  a.dD = dD1.data();
  a.dW = dW1.data();
  a.occ = ones.data();
  a.F = F.data();
  a.S = S.data();
  a.dF = dF.data();
  a.dS = dS.data();
  a.n = n;
  a.na = a.nb = na;
  a.k = 1;
  mbf_orbital_step(a);
  // The copy keeps the input pointers and the counts. Only the outputs are redirected, so both
  // members read the same matrices and neither overwrites the results of the other.
  mbf_orbital_step_args b = a;
  b.E = &E2;
  b.D = D2.data();
  b.W = W2.data();
  b.dD = dD2.data();
  b.dW = dW2.data();
  mbf_density_response(b);
  EXPECT_NEAR(E1, E2, 1e-13);
  EXPECT_LT(test::dense_max_diff(D1, D2), 1e-13);
  EXPECT_LT(test::dense_max_diff(dW1, dW2), 1e-12);
  // D is twice a density: D S D = 2 D, tr(D S) = 2 na, tr(D F) = E.
  const dvec Dd = test::packed_to_dense(D1, n), Sd = test::packed_to_dense(S, n), Fd = test::packed_to_dense(F, n);
  // With D = 2P and P S P = P, the product is 4 P S P = 4P = 2D. This needs na = nb and equal
  // occupations, so that both spins share one P; na = 3 with nb = 1 would break it.
  const dvec DSD = dense_mul(Dd, dense_mul(Sd, Dd, n, n, n), n, n, n);
  for (std::size_t i = 0; i < DSD.size(); ++i) EXPECT_NEAR(DSD[i], 2 * Dd[i], 1e-12);
  const dvec DS = dense_mul(Dd, Sd, n, n, n), DF = dense_mul(Dd, Fd, n, n, n);
  double trs = 0.0, trf = 0.0;
  for (int i = 0; i < n; ++i) {
    trs += DS[test::dense_at(i, i, n)];
    trf += DF[test::dense_at(i, i, n)];
  }
  EXPECT_NEAR(trs, 2.0 * na, 1e-12);
  EXPECT_NEAR(trf, E1, 1e-12);
}

// With no core-valence overlap the core step is the plain step with the
// core-valence Fock block removed, whatever that block held; the serial
// member agrees with the collective one.
TEST(MbfOrbitalStep, CoreStepDropsTheCoreValenceCoupling) {
  test::init_runtime();
  const int n = 6, nc = 2;
  dvec Sd = test::random_positive_definite(n, 401);
  // Both triangles are cleared to keep the matrix symmetric. It also stays positive definite,
  // since the two diagonal blocks left over are principal submatrices of a positive definite
  // matrix.
  for (int i = nc; i < n; ++i)
    for (int j = 0; j < nc; ++j) Sd[test::dense_at(i, j, n)] = Sd[test::dense_at(j, i, n)] = 0.0;
  const dvec S = test::dense_to_packed(Sd, n);
  const dvec F = test::dense_to_packed(test::random_positive_definite(n, 409, 1.0), n);
  dvec F0 = F;
  // Row i of the packed lower triangle starts at i(i+1)/2, so with nc = 2 the cleared elements are
  // 3 and 4 for i = 2, then 6 and 7 for i = 3.
  for (int i = nc; i < n; ++i)
    for (int j = 0; j < nc; ++j) F0[static_cast<std::size_t>(i * (i + 1) / 2 + j)] = 0.0;
  const std::size_t p = F.size();
  struct Out {
    double E = 0.0;
    dvec D, W;
  };
  // Runs one of the three steps on the given Fock matrix with fresh, zeroed outputs; S and the
  // electron counts are the same in every run, so results differ only through Fm and the step
  // chosen.
  const auto run = [&](const dvec& Fm, int which) {
    Out o;
    o.D.assign(p, 0.0);
    o.W.assign(p, 0.0);
    mbf_orbital_step_args a;
    a.E = &o.E;
    a.D = o.D.data();
    a.W = o.W.data();
    a.F = Fm.data();
    a.S = S.data();
    a.n = n;
    a.na = 3;
    a.nb = 1;
    if (which == 0) mbf_orbital_step(a);
    if (which == 1) mbf_orbital_step_core(a, nc);
    if (which == 2) mbf_orbital_step_schmidt_core(a, nc);
    return o;
  };
  const Out plain = run(F0, 0);
  // These runs get F with its coupling block still filled, while the plain run got F0. A core step
  // that let the block leak in would move E or D away from the plain result.
  for (int which : {1, 2}) {
    const Out core = run(F, which);
    EXPECT_NEAR(core.E, plain.E, 1e-12) << which;
    EXPECT_LT(test::dense_max_diff(core.D, plain.D), 1e-11) << which;
  }
}

TEST(MbfOrbitalStep, DegenerateGapsGiveBoundedResponse) {
  const int n = 2;
  // The gap of about 1e-9 would give a response near 2.5e8 if it were divided by directly.
  const dvec e = {0.5, 0.5 + 1e-9};
  const dvec F1 = {0.0, 0.25, 0.0}, S1 = {0.0, 0.0, 0.0};
  dvec U(4), e1(2);
  // S1 is zero, so only the Fock element 0.25 drives the response. The expected values have the
  // threshold in place of the gap, with the sign of the gap kept. Exact comparison works because
  // the divisor is then the constant itself, not a rounded difference.
  mbf_orbital_response(U.data(), e1.data(), F1.data(), S1.data(), e.data(), n, mbf_response_threshold);
  EXPECT_EQ(U[2], 0.25 / mbf_response_threshold);   // U_01: gap e_1 - e_0 > 0
  EXPECT_EQ(U[1], -0.25 / mbf_response_threshold);  // U_10: gap of the other sign
}

using energy_case = test::mbf_energy_case;

TEST(MbfContractionEnergy, FiniteDifferencesOverTheRotations) {
  test::init_runtime();
  energy_case ec;
  // split: the core decoupled, with core-valence rotations among the parameters.
  for (int split : {0, 1})
  for (int two_spin : {0, 1}) {
    double mg = 1.0, mh = 1.0;
    // The arguments are built anew for each spin choice, and split is set afterwards on that copy,
    // so no setting carries over between the four combinations.
    mbf_energy_args a = ec.args(two_spin);
    a.split = split;
    const std::string out = test::capture_stdout([&] { mbf_energy_derivative_check(&mg, &mh, a); });
    EXPECT_LT(mg, 1e-7) << two_spin << " " << split;
    EXPECT_LT(mh, 1e-6) << two_spin << " " << split << out;
    EXPECT_EQ(test::count_of(out, " g(  1)="), 1);
    EXPECT_EQ(test::count_of(out, "Hn:\n"), 1);
  }
}

// The result holds pointers into ec, e and the energy variables, so these must outlive its use,
// and the Newton run changes ec.X in place through it. The caller chooses two_spin itself.
mbf_contract_args newton_args(energy_case& ec, mbf_block_table& e, double* E, double* E2,
                               int maxit) {
  mbf_contract_args a;
  a.tol = 5.960464477539063e-08;
  a.X = &ec.X;
  a.e = &e;
  a.E = E;
  a.E2 = E2;
  a.Fa = ec.Fa.data();
  a.Fb = ec.Fb.data();
  a.S = ec.S.data();
  a.oa = a.ob = ec.occ.data();
  a.n_l = ec.n.data();
  a.c = ec.c.data();
  a.o = ec.o.data();
  a.lmax = ec.lmax.data();
  a.count = 3;
  a.na = 3;
  a.nb = 2;
  a.maxit = maxit;
  return a;
}

TEST(MbfContractNewton, ConvergesToAStationaryContraction) {
  test::init_runtime();
  for (int two_spin : {0, 1}) {
    // Built inside the loop because the run below overwrites the blocks; a shared case would start
    // the second spin choice from an already converged contraction.
    energy_case ec;
    mbf_block_table e;
    mbf_alloc_element_blocks(&e, ec.n.data(), ec.lmax.data(), 3, -1);
    double E = 0.0;
    mbf_contract_args a = newton_args(ec, e, &E, nullptr, 1);
    a.two_spin = two_spin;
    // One evaluation: one line ending " ?", the blocks untouched.
    const mbf_block_table X0 = ec.X;
    std::string out = test::capture_stdout([&] { mbf_contract_newton(a); });
    EXPECT_EQ(test::count_of(out, " it="), 1);
    EXPECT_EQ(test::count_of(out, " ?\n"), 1);
    EXPECT_EQ(ec.X.data, X0.data);
    // The single evaluation left the blocks alone, so this is the energy of the very point from
    // which the longer run starts.
    const double E_start = E;
    E = 0.0;
    a.maxit = 32;
    out = test::capture_stdout([&] { mbf_contract_newton(a); });
    EXPECT_EQ(test::count_of(out, " nx = 5\n"), 1);
    EXPECT_EQ(test::count_of(out, " conv!\n"), 1) << out;
    EXPECT_LT(E, E_start);
    // Stationary: the rotation gradient of the last evaluation vanishes.
    const std::size_t at = out.rfind(" g=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(std::stod(out.substr(at + 3)), 1e-6) << out;
  }
}

TEST(MbfContractNewton, AtomicModelTermMatchesFiniteDifferences) {
  test::init_runtime();
  energy_case ec;
  // A: packed positive blocks per atom and l.
  mbf_block_table A;
  mbf_alloc_element_blocks(&A, ec.n.data(), ec.lmax.data(), 3, 0);
  const dvec r = test::random_vec(A.data.size(), 359);
  for (std::size_t i = 0; i < r.size(); ++i) A.data[i] = r[i];
  // Copying ec.X supplies the block layout; the values are replaced afterwards. G has to be zeroed
  // before H is built from it further down, so that both start from zero.
  mbf_block_table G = ec.X, dX = ec.X, X2 = ec.X;
  for (double& v : G.data) v = 0.0;
  const dvec dir = test::random_vec(dX.data.size(), 367);
  std::copy(dir.begin(), dir.end(), dX.data.begin());
  const double w = 0.75;
  double E = 0.0;
  std::vector<mbf_block_table> D(1, dX), H(1, G);
  mbf_atom_energy(&E, &G, &D, ec.X, &H, A, w, ec.n.data(), ec.c.data(), ec.o.data(),
                  ec.lmax.data(), 3, 1);
  // The energy is quadratic in X: central differences are exact up to rounding.
  const double h = 1e-4;
  auto energy_at = [&](double s) {
    // Each displacement is taken from the untouched ec.X, so successive calls do not add up.
    for (std::size_t i = 0; i < X2.data.size(); ++i) X2.data[i] = ec.X.data[i] + s * dX.data[i];
    double Ex = 0.0;
    mbf_atom_energy(&Ex, nullptr, nullptr, X2, nullptr, A, w, ec.n.data(), ec.c.data(),
                    ec.o.data(), ec.lmax.data(), 3, 0);
    return Ex;
  };
  // G contracted with dX is the first derivative of the energy along dX, and H contracted with dX
  // the second. The curvature bound is looser because rounding is divided by h squared: an error
  // of 1e-15 in the energy grows to about 5e-12 in the slope but 1e-7 in the curvature.
  double slope = 0.0, curv = 0.0;
  for (std::size_t i = 0; i < G.data.size(); ++i) {
    slope += G.data[i] * dX.data[i];
    curv += H[0].data[i] * dX.data[i];
  }
  EXPECT_NEAR(slope, (energy_at(h) - energy_at(-h)) / (2 * h), 1e-8);
  EXPECT_NEAR(curv, (energy_at(h) - 2 * E + energy_at(-h)) / (h * h), 1e-5);
}

} // namespace
}  // namespace mbf_orbital_step_test
} // namespace talvero
