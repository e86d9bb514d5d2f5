// Open-shell singlet Kohn-Sham model on water (STO-3G, PBE), on the grid of
// a converged closed-shell run: the two-determinant step agrees with the
// combined-density energies of an independent assembly, the orbital
// gradient is a quarter of the slope of the energy along each kind of plane
// rotation, and the SCF converges to a state above the closed-shell ground
// state and below the energy of the unrelaxed ground-state orbitals; its
// dipole is that of the nuclei and the occupied orbitals, with the
// components across the molecule's mirror planes zero.
#include "scf/ks/open_singlet_scf.hpp"

#include "analysis/density/density_sets.hpp"
#include "jobs/task_dispatch.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "dft/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace open_singlet_scf_test {
namespace {

using Vec = std::vector<double>;

class OpenSinglet : public ::testing::Test {
 protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(
        "$control task=energy theory=dft basis=STO-3G $end\n"
        "$dft functional=pbe $end\n$scf convergence=1e-9 $end\n$grid accuracy=1e-6 $end\n"
        "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
        " 1 0 -1.4309 -0.8867\n$end\n");
    test::capture_stdout([] { job_run_task(); });
    ground = test::value<double>(rec::Energy);
    double electronic = 0.0;
    for (const char* e : {rec::ET, rec::Ev, rec::EJ, rec::Ex, rec::Ec})
      electronic += test::value<double>(e);
    e_nn = ground - electronic;
    scf = test::values<scf_data_rec>(rec::scf_data, 1)[0];
    functional = test::values<functional_rec>(rec::functional, 1)[0];
    n = scf.nbasis;
    nc = scf.na - 1;
    for (const char* r : {rec::os_Da, rec::os_Db, rec::os_Fa, rec::os_Fb})
      rec_alloc(r, 16 * n * (n + 1) / 2);
    for (const char* r : {rec::os_c, rec::os_f}) rec_alloc(r, 32 * scf.nfit);
    rec_alloc(rec::os_G, 8 * 3 * length());
    rec_alloc(rec::os_X, 8 * length());
    rec_alloc(rec::os_Z, 8 * length());
  }
  int length() const { return (n - nc - 2) * nc + 2 * nc + 2 * (n - nc - 2) + 1; }
  // 2 E_0 - E_1 of the orbitals in "Ca".
  double energy() {
    os_singlet_energies e{};
    test::capture_stdout([&] { grid_open_singlet_step(scf, functional, nc, e_nn, 0, 0, &e); });
    return 2.0 * e.total[0] - e.total[1];
  }
  double ground = 0.0, e_nn = 0.0;
  scf_data_rec scf{};
  functional_rec functional{};
  int n = 0, nc = 0;
};

TEST_F(OpenSinglet, StepAgreesWithTheCombinedDensityEnergies) {
  const double model = energy();
  // The four stored densities: alpha 0, alpha 1, beta 0, beta 1.
  const int t = n * (n + 1) / 2;
  Vec D = test::read_doubles(rec::os_Da, 2 * t), Db = test::read_doubles(rec::os_Db, 2 * t);
  D.insert(D.end(), Db.begin(), Db.end());
  test::write_doubles(rec::cis_D, D);
  // Set 0: alpha 0 with beta 0; set 1: alpha 1 with beta 1.
  const double P[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  const double Q[2] = {2.0, -1.0};
  double E = 0.0, parts[4][2];
  test::capture_stdout([&] {
    prop_density_set_energies(
        {rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::cis_F, rec::cis_D, rec::H,
         rec::invA, rec::grid_W},
        {P, Q, e_nn, scf.cutij[0], functional, 4, 2, 1, scf.invert, scf.vcut[0]},
        {&E, parts[0], parts[1], parts[2], parts[3]});
  });
  EXPECT_NEAR(model, E, 1e-10);
  EXPECT_GT(model, ground + 0.1);
}

TEST_F(OpenSinglet, GradientIsAQuarterOfTheRotationSlope) {
  // Away from the symmetric ground-state orbitals, where most slopes vanish.
  Vec kick(length());
  for (int p = 0; p < length(); ++p) kick[p] = 0.05 * std::sin(1.7 * p + 0.3);
  test::write_doubles(rec::os_X, kick);
  scf_os_singlet_rotate(rec::os_X, n, nc);
  energy();
  scf_os_singlet_gradient(rec::os_G, rec::os_Z, n, nc, 0);
  const Vec g = test::read_doubles(rec::os_G, length());
  const Vec C = test::read_doubles(rec::Ca, n * n);
  const int nv = n - nc - 2;
  // The last virtual with the last closed, open 1 with closed 2, virtual 0
  // with open 0, and the open pair.
  const int elements[] = {(nc - 1) * nv + nv - 1, nv * nc + 2 * 2 + 1, nv * nc + 2 * nc,
                          length() - 1};
  for (int p : elements) {
    SCOPED_TRACE(p);
    const double h = 1e-4;
    double e[2];
    for (int s = 0; s < 2; ++s) {
      Vec x(length(), 0.0);
      x[p] = s == 0 ? h : -h;
      test::write_doubles(rec::Ca, C);
      test::write_doubles(rec::os_X, x);
      scf_os_singlet_rotate(rec::os_X, n, nc);
      e[s] = energy();
    }
    const double slope = (e[0] - e[1]) / (2 * h);
    EXPECT_GT(std::fabs(slope), 1e-4);
    EXPECT_NEAR(4.0 * g[p], slope, 1e-6 * (1.0 + std::fabs(slope)));
  }
  test::write_doubles(rec::Ca, C);
}

TEST_F(OpenSinglet, ScfConvergesBetweenTheGroundStateAndTheUnrelaxedOrbitals) {
  const double unrelaxed = energy();
  rec_free(rec::os_Z);
  rec_free(rec::os_X);
  rec_free(rec::os_G);
  scf.convergence[0] = 1e-7;
  double E[6], dipole[3];
  int converged = 0;
  const std::string out = test::capture_stdout(
      [&] { converged = scf_os_singlet_loop(scf, functional, no_record, 40, 0, E, dipole); });
  ASSERT_EQ(converged, 1) << out;
  EXPECT_LT(E[0], unrelaxed - 1e-3);
  EXPECT_GT(E[0], ground);
  EXPECT_NEAR(E[0], energy(), 1e-9);
  EXPECT_NEAR(E[0] - e_nn, E[1] + E[2] + E[3] + E[4], 1e-10);
}

TEST_F(OpenSinglet, DipoleIsThatOfTheNucleiAndTheOccupiedOrbitals) {
  const Vec ground_dipole = test::read_doubles(rec::Dipole, 3);
  rec_free(rec::os_Z);
  rec_free(rec::os_X);
  rec_free(rec::os_G);
  scf.convergence[0] = 1e-6;
  double E[6], dipole[3];
  int converged = 0;
  const std::string out = test::capture_stdout(
      [&] { converged = scf_os_singlet_loop(scf, functional, no_record, 40, 0, E, dipole); });
  ASSERT_EQ(converged, 1) << out;
  // Position integrals of the ground-state run, unpacked; the electronic part
  // 2 sum_closed <c|r|c> + <o|r|o> + <o1|r|o1> over the final orbitals.
  const int t = n * (n + 1) / 2;
  const Vec R = test::read_doubles(rec::Sxyz, 3 * t), C = test::read_doubles(rec::Ca, n * n);
  const double nuclear[3] = {0.0, 0.0, 8 * 0.2217 + 2 * -0.8867};
  for (int k = 0; k < 3; ++k) {
    double electronic = 0.0;
    for (int o = 0; o < nc + 2; ++o)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const int a = std::max(i, j), b = std::min(i, j);
          electronic += (o < nc ? 2.0 : 1.0) * C[o * n + i] * C[o * n + j] *
                        R[k * t + a * (a + 1) / 2 + b];
        }
    EXPECT_NEAR(dipole[k], nuclear[k] - electronic, 1e-10) << k;
  }
  EXPECT_NEAR(dipole[0], 0.0, 1e-8);
  EXPECT_NEAR(dipole[1], 0.0, 1e-8);
  // Moving charge into the open orbitals changes the moment markedly.
  EXPECT_GT(std::fabs(dipole[2] - ground_dipole[2]), 0.05);
}

// Through the job: the stored moment of the neutral molecule is the same at
// a shifted origin (the nuclear and electronic parts shift by opposite
// amounts) and is what the report prints.
TEST(OpenSingletJob, DipoleRecordIsIndependentOfTheOrigin) {
  Vec dipole[2];
  for (int s = 0; s < 2; ++s) {
    const double dx = s == 0 ? 0.0 : 0.7, dz = s == 0 ? 0.0 : -1.3;
    char molecule[256];
    std::snprintf(molecule, sizeof molecule,
                  "$molecule units=b\n cartesian\n 8 %.4f 0 %.4f\n 1 %.4f 1.4309 %.4f\n"
                  " 1 %.4f -1.4309 %.4f\n$end\n",
                  dx, 0.2217 + dz, dx, -0.8867 + dz, dx, -0.8867 + dz);
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(std::string("$control task=energy theory=osdft basis=STO-3G $end\n"
                                "$dft functional=pbe $end\n$scf convergence=1e-8 $end\n"
                                "$grid accuracy=1e-6 $end\n") +
                    molecule);
    const std::string out = test::capture_stdout([] { job_run_task(); });
    dipole[s] = test::read_doubles(rec::Dipole, 3);
    if (s == 0) {
      const Vec& d = dipole[s];
      char line[64];
      std::snprintf(line, sizeof line, "dipole = %10.6f au",
                    std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
      EXPECT_NE(out.find(line), std::string::npos) << out;
    }
  }
  EXPECT_GT(std::fabs(dipole[0][2]), 1e-3);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(dipole[1][k], dipole[0][k], 1e-7) << k;
}

} // namespace
}  // namespace open_singlet_scf_test
} // namespace talvero
