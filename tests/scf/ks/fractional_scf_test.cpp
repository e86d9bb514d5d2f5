// SCF with fractional occupations on water (STO-3G, PBE, fitted Coulomb
// and exchange-correlation potentials), on the grid of a converged plain
// Kohn-Sham run: integer occupations give the plain SCF energy, the slope
// of the energy in the removed charge is minus the highest orbital energy
// (Janak), and the energy of PBE is convex in that charge. With a hybrid
// the fitted exact exchange joins: integer occupations give the RI-DFT
// energy, the slope stays minus the highest orbital energy, and the three
// degenerate 2p orbitals of the carbon atom share their two electrons.
// In the analysis mode (ttype -4) one pass runs in the BF basis: the class
// sizes follow the shell classes, the basis stays S-orthonormal and the
// orbital energies are the diagonal of the Fock matrix in it.
#include "scf/ks/fractional_scf.hpp"

#include "jobs/task_dispatch.hpp"
#include "dense_reference.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "dft/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace fractional_scf_test {
namespace {

class FractionalScf : public ::testing::Test {
 protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(
        "$control task=energy theory=dft basis=STO-3G $end\n"
        "$dft functional=pbe $end\n$scf convergence=1e-10 $end\n$grid accuracy=1e-6 $end\n"
        "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
        " 1 0 -1.4309 -0.8867\n$end\n");
    test::capture_stdout([] { job_run_task(); });
    plain = test::value<double>(rec::Energy);
    scf = test::values<scf_data_rec>(rec::scf_data, 1)[0];
    functional = test::values<functional_rec>(rec::functional, 1)[0];
    scf.ttype = 2;  // smearing of absolute width
    scf.temperature = 1e-3;
    scf.convergence[0] = 1e-10;
  }
  // Energy with q electrons removed, on the plain run's grid.
  scf_fractional_result run(double q, std::string* out = nullptr) {
    scf.fraction = q;
    scf_fractional_result r;
    const std::string text = test::capture_stdout(
        [&] { r = scf_fractional_loop({rec::oa, no_record}, scf, functional, 64, 0); });
    if (out) *out = text;
    return r;
  }
  double plain = 0.0;
  scf_data_rec scf{};
  functional_rec functional{};
};

TEST_F(FractionalScf, IntegerOccupationsGiveThePlainScfEnergy) {
  std::string out;
  const scf_fractional_result r = run(0.0, &out);
  EXPECT_EQ(r.converged, 1) << out;
  EXPECT_EQ(r.nocc, 5);
  EXPECT_NEAR(r.energy, plain, 1e-9);
  EXPECT_NE(out.find(" t=0.00100000,2 q= 0.00000000\n"), std::string::npos) << out;
  const std::vector<double> occ = test::read_doubles(rec::oa, 7);
  EXPECT_NEAR(occ[4], 1.0, 1e-12);
  EXPECT_NEAR(occ[5], 0.0, 1e-12);
}

TEST_F(FractionalScf, SlopeIsMinusTheHighestOrbitalEnergyAndPbeIsConvex) {
  const double q = 0.4, h = 1e-3;
  const double up = run(q + h).energy, down = run(q - h).energy;
  const scf_fractional_result mid = run(q);
  ASSERT_EQ(mid.converged, 1);
  const double homo = test::read_doubles(rec::ea, 5)[4];
  EXPECT_NEAR(test::read_doubles(rec::oa, 5)[4], 1.0 - q / 2, 1e-10);
  EXPECT_NEAR((up - down) / (2 * h), -homo, 1e-6);
  // Removing a whole electron pair in halves: convex for PBE.
  const double e0 = run(0.0).energy, e1 = run(1.0).energy, e05 = run(0.5).energy;
  EXPECT_LT(e05, 0.5 * (e0 + e1) - 1e-3);
}

// The hybrid (PBE0) on the grid, fit metric and orbitals of a converged
// RI-DFT run, whose fitted Coulomb, exchange-correlation and exchange terms
// are those of the fractional SCF.
class FractionalHybrid : public FractionalScf {
 protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(
        "$control task=energy theory=ridft basis=STO-3G $end\n"
        "$dft functional=pbe1 $end\n$scf convergence=1e-10 $end\n$grid accuracy=1e-6 $end\n"
        "$integral invert=0 $end\n"
        "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
        " 1 0 -1.4309 -0.8867\n$end\n");
    test::capture_stdout([] { job_run_task(); });
    plain = test::value<double>(rec::Energy);
    scf = test::values<scf_data_rec>(rec::scf_data, 1)[0];
    functional = test::values<functional_rec>(rec::functional, 1)[0];
    scf.ttype = 2;
    scf.temperature = 1e-3;
    scf.convergence[0] = 1e-10;
  }
};

TEST_F(FractionalHybrid, IntegerOccupationsGiveTheRiDftEnergyAndTheSlopeIsMinusTheHomo) {
  ASSERT_NEAR(functional.exx_fraction, 0.25, 1e-12);
  std::string out;
  const scf_fractional_result r = run(0.0, &out);
  EXPECT_EQ(r.converged, 1) << out;
  EXPECT_EQ(r.nocc, 5);
  EXPECT_NEAR(r.energy, plain, 1e-8);
  const double q = 0.4, h = 1e-3;
  const double up = run(q + h).energy, down = run(q - h).energy;
  ASSERT_EQ(run(q).converged, 1);
  const double homo = test::read_doubles(rec::ea, 5)[4];
  EXPECT_NEAR((up - down) / (2 * h), -homo, 1e-6);
}

// The carbon atom (B3LYP, whole job): two electrons over the three
// degenerate 2p orbitals, a third each.
TEST(FractionalScfJob, HybridSharesDegenerateOrbitals) {
  test::init_runtime(64, 64);
  setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
  test::set_input(
      "$control task=energy theory=ridft basis=6-31G $end\n"
      "$dft functional=b3lyp $end\n$scf convergence=1e-9 ttype=2 temperature=0.001 $end\n"
      "$molecule units=b\n cartesian\n 6 0 0 0\n$end\n");
  const std::string out = test::capture_stdout([] { job_run_task(); });
  ASSERT_NE(out.find("* E="), std::string::npos) << out;  // converged
  const std::vector<double> occ = test::read_doubles(rec::oa, 5);
  EXPECT_NEAR(occ[0], 1.0, 1e-12);
  EXPECT_NEAR(occ[1], 1.0, 1e-12);
  for (int k = 2; k < 5; ++k) EXPECT_NEAR(occ[k], 1.0 / 3.0, 1e-6) << out;
  EXPECT_LT(test::value<double>(rec::Energy), -37.0);
}

// A range-separated hybrid stops: the fitted exchange is that of 1/r.
TEST(FractionalScfJob, RangeSeparatedExchangeStops) {
  test::init_runtime(64, 64);
  setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
  test::set_input(
      "$control task=energy theory=ridft basis=STO-3G $end\n"
      "$dft functional=lpbe(3.0) $end\n$scf ttype=2 temperature=0.001 $end\n"
      "$molecule units=b\n cartesian\n 6 0 0 0\n$end\n");
  const test::ChildResult r = test::run_in_child([] { job_run_task(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not available in this version"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("range-separated exact exchange in the fractional-occupation SCF ($scf"
                       " ttype): its fitted exchange is that of the full 1/r; choose a global"
                       " hybrid"),
            std::string::npos)
      << r.out;
}

// Water, PBE, fractional SCF in its analysis mode. Shell classes by hand:
// the library marks every shell occupied and oxygen's s shells beyond one
// per l core, so oxygen gives one core function and 2s, 2p as valence, each
// hydrogen its first s shell as valence; further shells are virtual.
TEST(FractionalScfJob, AnalysisModeIsOnePassInTheBfBasis) {
  struct Case {
    const char* basis;
    int n, Nc, No, Nv;
  };
  for (const Case& c : {Case{"STO-3G", 7, 1, 6, 0}, Case{"6-31G", 13, 1, 6, 6}}) {
    SCOPED_TRACE(c.basis);
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(std::string("$control task=energy theory=ridft basis=") + c.basis +
                    " $end\n$dft functional=pbe $end\n$scf ttype=-4 $end\n"
                    "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
                    " 1 0 -1.4309 -0.8867\n$end\n");
    const std::string out = test::capture_stdout([] { job_run_task(); });
    const std::string counts = " BF: Nc=" + std::to_string(c.Nc) + " No=" + std::to_string(c.No) +
                               " Nv=" + std::to_string(c.Nv) + "\n";
    EXPECT_NE(out.find(counts), std::string::npos) << out;
    ASSERT_EQ(c.Nc + c.No + c.Nv, c.n);
    // One pass, never rediagonalised.
    EXPECT_NE(out.find(" It= 0: E="), std::string::npos) << out;
    EXPECT_EQ(out.find(" It= 1: E="), std::string::npos) << out;
    const int n = c.n;
    const std::int64_t P = std::int64_t(n) * (n + 1) / 2;
    const std::vector<double> K = test::read_doubles(rec::Ca, std::int64_t(n) * n);
    const std::vector<double> S = test::packed_to_dense(test::read_doubles(rec::S, P), n);
    const std::vector<double> F = test::packed_to_dense(test::read_doubles(rec::Fa, P), n);
    const std::vector<double> e = test::read_doubles(rec::ea, n);
    const std::vector<double> KtSK =
        test::dense_mul(K, test::dense_mul(S, K, n, n, n, false, false), n, n, n, true, false);
    const std::vector<double> KtFK =
        test::dense_mul(K, test::dense_mul(F, K, n, n, n, false, false), n, n, n, true, false);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j)
        EXPECT_NEAR(KtSK[i + j * n], i == j ? 1.0 : 0.0, 1e-10) << i << "," << j;
      EXPECT_NEAR(e[i], KtFK[i + i * n], 1e-10) << i;
    }
    // The core orbital lies deep below the valence ones.
    EXPECT_LT(e[0], -15.0);
    EXPECT_GT(e[1], -3.0);
  }
}

} // namespace
}  // namespace fractional_scf_test
} // namespace talvero
