// CIS-DFT excited states on the records of a converged Kohn-Sham run of
// water (STO-3G, PBE): the residual of a trial vector is half the gradient
// of its state energy on the unit sphere (central differences of the model
// energy along tangent directions), and the iterations drive every residual
// below the threshold with the state energies stationary there.
#include "correlation/excited/cis_dft_states.hpp"

#include "analysis/density/density_sets.hpp"
#include "dft/record_names.hpp"
#include "jobs/task_dispatch.hpp"
#include "records.hpp"
#include "molecule/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ks/cis_dft_vectors.hpp"
#include "scf/scf_data.hpp"
#include "test_support.hpp"
#include "correlation/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace cis_dft_states_test {
namespace {

using Vec = std::vector<double>;

// Each test runs the whole Kohn-Sham job again in SetUp, and its records stay in the store as
// input for energy() and for the solver. The members only carry what those calls need besides the
// records.
class CisDftStates : public ::testing::Test {
 protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(
        "$control task=energy theory=dft basis=STO-3G $end\n"
        "$dft functional=pbe $end\n$scf convergence=1e-9 $end\n$grid accuracy=1e-6 $end\n"
        "$integral invert=0 $end\n"
        "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
        " 1 0 -1.4309 -0.8867\n$end\n");
    test::capture_stdout([] { job_run_task(); });
    scf = test::values<scf_data_rec>(rec::scf_data, 1)[0];
    // The constant energy: the SCF total less its electronic terms.
    const double total = test::value<double>(rec::Energy);
    // Whatever the total holds beyond these five terms is left in the constant, which energy()
    // passes on as settings.base.
    double electronic = 0.0;
    for (const char* e : {rec::ET, rec::Ev, rec::EJ, rec::Ex, rec::Ec})
      electronic += test::value<double>(e);
    // The values are matched by position, so they must follow the member order of
    // cis_dft_settings; total - electronic and total are both doubles, and swapping them would
    // still compile.
    settings = {1e-7,  test::values<functional_rec>(rec::functional, 1)[0], total - electronic,
                total, 1e-12, 1, scf.na, scf.nbasis, 40};
    settings.invert = scf.invert;
    settings.shift = scf.vcut[0];
    // Water in STO-3G has 7 basis functions and 5 doubly occupied orbitals, so nvirt is 7 - 5 = 2
    // and a trial vector has 5 * 2 = 10 amplitudes.
    nocc = scf.na;
    nvirt = scf.nbasis - scf.na;
  }
  // Model energy of one state with amplitudes x; its residual into G.
  double energy(const Vec& x, double* norm = nullptr) {
    const int n = scf.nbasis, t = n * (n + 1) / 2;
    // The sizes depend on the basis alone, so the first call allocates and later ones overwrite:
    // three packed triangles of t = 28 doubles, 672 bytes per record.
    if (!rec_exists(rec::cis_D)) {
      rec_alloc(rec::cis_D, 8 * 3 * t);
      rec_alloc(rec::cis_F, 8 * 3 * t);
    }
    // The order matters from here on: the densities are built from these amplitudes, the energy
    // call fills cis_F from the densities, and the residual combines cis_F with the same cis_T.
    test::write_doubles(rec::cis_T, x);
    scf_cis_state_densities(rec::cis_D, rec::Ca, rec::cis_T, n, nocc, 1);
    // Read in rows of three, one factor per density set, the first two rows and the last two both
    // add up to (2, 1, 1): the two combinations weighted by Q share one total density and differ
    // in how it is split.
    const double P[12] = {1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0};
    const double Q[2] = {2.0, -1.0};
    double E = 0.0, e[4][2];
    test::capture_stdout([&] {
      prop_density_set_energies({rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::cis_F,
                                 rec::cis_D, rec::H, rec::invA, rec::grid_W},
                                {P, Q, settings.base, 1e-12, settings.functional, 3, 2, 1,
                                 settings.invert, settings.shift},
                                {&E, e[0], e[1], e[2], e[3]});
    });
    double g = 0.0;
    scf_cis_residuals(rec::cis_F, rec::Ca, rec::cis_T, rec::cis_G, &g, n, nocc, 1);
    if (norm) *norm = g;
    return E;
  }
  scf_data_rec scf{};
  cis_dft_settings settings{};
  int nocc = 0, nvirt = 0;
};

// The vector must not be zero, or the division gives NaN.
Vec normalised(Vec v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  for (double& x : v) x /= std::sqrt(s);
  return v;
}

TEST_F(CisDftStates, ResidualIsHalfTheTangentGradientOfTheStateEnergy) {
  const int L = nocc * nvirt;
  Vec x(L), u(L);
  for (int q = 0; q < L; ++q) {
    // The raised element, index 5 of 10, makes one amplitude dominate while the others stay
    // nonzero.
    x[q] = std::sin(1.3 * q + 0.4) + (q == L / 2 ? 2.0 : 0.0);
    u[q] = std::cos(0.7 * q * q + 0.1);
  }
  x = normalised(x);
  double d = 0.0;
  for (int q = 0; q < L; ++q) d += x[q] * u[q];
  // Taking out the part along x leaves a tangent direction; this relies on x already having unit
  // length.
  for (int q = 0; q < L; ++q) u[q] -= d * x[q];
  u = normalised(u);
  energy(x);
  // Read before along() is called, since every energy() call overwrites cis_G.
  const Vec G = test::read_doubles(rec::cis_G, L);
  double uG = 0.0, xG = 0.0;
  for (int q = 0; q < L; ++q) {
    uG += u[q] * G[q];
    xG += x[q] * G[q];
  }
  // The residual has no part along x, so only tangent directions can show an error in it.
  EXPECT_NEAR(xG, 0.0, 1e-12);
  const double h = 1e-4;
  auto along = [&](double s) {
    Vec y(L);
    // With x and u orthonormal, y keeps unit length for every s, and its derivative at s = 0 is u.
    for (int q = 0; q < L; ++q) y[q] = std::cos(s) * x[q] + std::sin(s) * u[q];
    return energy(y);
  };
  const double slope = (along(h) - along(-h)) / (2 * h);
  // Without a clearly nonzero slope the next check could pass as 0 = 0.
  EXPECT_GT(std::fabs(slope), 1e-3);
  EXPECT_NEAR(2.0 * uG, slope, 1e-6 * (1.0 + std::fabs(slope)));
}

TEST_F(CisDftStates, IterationsReachStationaryStates) {
  // SetUp asks for one state; the second is needed for the order check below.
  settings.states = 2;
  double E[2] = {0.0, 0.0};
  const std::string out = test::capture_stdout([&] {
    scf_cis_dft_states({rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::Ca, rec::ea, rec::H,
                        rec::invA, rec::grid_W},
                       settings, E);
  });
  EXPECT_NE(out.find("CIS-DFT Model for Excited States"), std::string::npos);
  EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
  // Above the ground state, in order, and the work records are gone.
  EXPECT_GT(E[0], settings.ground + 0.1);
  EXPECT_GT(E[1], E[0]);
  for (const char* r :
       {rec::cis_A, rec::cis_T, rec::cis_G, rec::cis_D, rec::cis_F, rec::cis_TK, rec::cis_GK})
    EXPECT_FALSE(rec_exists(r)) << r;
  // The expected line is formatted from the returned energy, so the printed and returned values
  // must agree to eight decimals, and DE must be counted from the SCF total.
  char line[96];
  std::snprintf(line, sizeof line, " state  1: E = %15.8lf, DE = %11.8lf\n", E[0],
                E[0] - settings.ground);
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

} // namespace
}  // namespace cis_dft_states_test
} // namespace talvero
