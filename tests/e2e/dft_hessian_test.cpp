// End-to-end analytic second derivatives of the fitted-density Kohn-Sham
// energy (task HESSIAN, theory DFT):
//  - the Hessian and the dipole derivatives against the numeric Hessian job,
//    which differentiates analytic gradients by central differences with
//    the grid of the reference geometry held (what the analytic Hessian
//    differentiates); closed shell (PBE) and a charged open shell (VWN);
//  - the dipole derivatives obey the sum rule sum_A dmu_k/dR_Al = q delta_kl;
//  - the polarisability against finite-field dipoles of separate energy
//    runs;
//  - the same Hessian and frequencies on 1 and 2 processes;
//  - a restricted open shell stops before the SCF.
// The closed shell uses the default refined shifted fit solve, the open
// shell the exact one (invert=0).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace dft_hessian_e2e {
namespace dft_hessian_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

struct Atom3 {
  int z;
  double x, y, zc; // bohr
};
const std::vector<Atom3> kWaterB = {
    {8, 0.0, 0.0, 0.221664}, {1, 0.0, 1.430901, -0.886665}, {1, 0.02, -1.430901, -0.886665}};
const std::vector<Atom3> kWaterCationB = {
    {8, 0.0, 0.0, 0.2}, {1, 0.0, 1.5, -0.9}, {1, 0.03, -1.45, -0.85}};
// Hydrogen telluride: the def2 effective core potential of Te (28 electrons).
const std::vector<Atom3> kH2TeB = {{52, 0.0, 0.0, 0.2}, {1, 0.0, 2.4, -1.7}, {1, 0.03, -2.35, -1.75}};

std::string input(const std::string& control, const std::string& extra,
                  const std::vector<Atom3>& atoms, int charge, int mult) {
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=256 disk=-256 $end\n$control " << control
    << " $end\n" << extra << "$molecule units=b charge=" << charge
    << " mult=" << mult << "\n cartesian\n";
  for (const Atom3& a : atoms) s << " " << a.z << " " << a.x << " " << a.y << " " << a.zc << "\n";
  s << "$end\n";
  return s.str();
}

struct Case {
  const char* name;
  const char* control;
  const char* extra;
  const std::vector<Atom3>* atoms;
  int charge, mult;
};
// Grids coarser than the default (accuracy 1e-8): the analytic Hessian
// differentiates the fixed grid whatever its size, and the numeric one
// holds the grid of the reference geometry. Accuracy 1e-6 (a quarter of the
// default grid's time) for the first-row molecules; 1e-7 for the telluride
// (at 1e-6 its Hessian lies up to 5e-5 from the differences) and for the
// separate field runs, whose grids follow their densities.
#define DERIVATIVE_GRID "$grid accuracy=1e-7 $end\n"
#define COARSE_GRID "$grid accuracy=1e-6 $end\n"
const Case kCases[] = {
    {"PBE water", "task=hessian theory=dft basis=6-31G",
     "$dft functional=pbe $end\n$scf convergence=1e-10,1e-8 $end\n" COARSE_GRID, &kWaterB,
     0, 1},
    {"UKS VWN water cation", "task=hessian theory=dft basis=STO-3G",
     "$dft functional=vwn $end\n$scf convergence=1e-10,1e-8 restrict=0 $end\n"
     "$integral invert=0 $end\n" COARSE_GRID,
     &kWaterCationB, 1, 2},
    {"PBE H2Te with an ECP", "task=hessian theory=dft basis=def2-SVP",
     "$dft functional=pbe $end\n$scf convergence=1e-10,1e-8 $end\n" DERIVATIVE_GRID, &kH2TeB,
     0, 1},
};
// The field runs of the polarisability check.
const char* const kFieldExtra =
    "$dft functional=pbe $end\n$scf convergence=1e-10,1e-8 $end\n" DERIVATIVE_GRID;
#undef COARSE_GRID
#undef DERIVATIVE_GRID

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DftHessian : public ::testing::TestWithParam<Case> {};

TEST_P(DftHessian, AgreesWithDifferencesOfGradientsOnEveryProcessCount) {
  const Case& c = GetParam();
  const std::string analytic = write_temp_file(input(c.control, c.extra, *c.atoms, c.charge, c.mult));
  const std::string numeric = write_temp_file(
      input(std::string(c.control) + " derivative=numeric",
            std::string(c.extra) + "$d2edr2 length=0.001 displace=2 $end\n", *c.atoms, c.charge,
            c.mult),
      "numeric.inp");
  const ChildResult a = run(analytic), a2 = run(analytic, 2), n = run(numeric, 2);
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(a2.status, 0) << a2.out;
  ASSERT_EQ(n.status, 0) << n.out;
  EXPECT_NE(a.out.find("ANALYTIC SECOND DERIVATIVES OF SCF ENERGY"), std::string::npos);
  EXPECT_NE(a.out.find(" converged!"), std::string::npos);

  const std::size_t n3 = 3 * c.atoms->size();
  const auto H = section_values(a.out, "eng>", "H="), Hn = section_values(n.out, "eng>", "H=");
  ASSERT_EQ(H.size(), n3 * (n3 + 1) / 2);
  ASSERT_EQ(Hn.size(), H.size());
  for (std::size_t k = 0; k < H.size(); ++k) EXPECT_NEAR(H[k], Hn[k], 1e-5) << k;
  const auto D = section_values(a.out, "eng>", "Dx="), Dn = section_values(n.out, "eng>", "Dx=");
  ASSERT_EQ(D.size(), 3 * n3);
  ASSERT_EQ(Dn.size(), D.size());
  for (std::size_t k = 0; k < D.size(); ++k) EXPECT_NEAR(D[k], Dn[k], 1e-5) << k;
  // sum over atoms of dmu_k/dR_(A,l) = q delta_kl (row 3A + l, column k).
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      for (std::size_t at = 0; at < c.atoms->size(); ++at) s += D[3 * (3 * at + l) + k];
      EXPECT_NEAR(s, k == l ? c.charge : 0.0, 1e-6) << k << " " << l;
    }

  // Two processes: the same Hessian and frequencies.
  const auto H2 = section_values(a2.out, "eng>", "H=");
  ASSERT_EQ(H2.size(), H.size());
  // The sections print 9 decimals: the runs agree to the rounding of the last.
  for (std::size_t k = 0; k < H.size(); ++k) EXPECT_NEAR(H2[k], H[k], 1.5e-9) << k;
  const auto f1 = summary_frequencies(a.out), f2 = summary_frequencies(a2.out),
             fn = summary_frequencies(n.out);
  ASSERT_EQ(f1.size(), n3 - 6) << a.out;
  EXPECT_EQ(f1, f2);
  ASSERT_EQ(fn.size(), f1.size());
  for (std::size_t k = 0; k < f1.size(); ++k) EXPECT_NEAR(f1[k], fn[k], 0.1) << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, DftHessian, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string s = info.param.name;
                           for (char& ch : s)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

// The field-field block against central differences (0.001 au) of the
// dipoles of energy runs in the fields +-h along each axis.
TEST(DftHessianField, PolarisabilityMatchesFiniteFieldDipoles) {
  const Case& c = kCases[0];
  const ChildResult a = run(write_temp_file(input(c.control, kFieldExtra, *c.atoms, 0, 1)));
  ASSERT_EQ(a.status, 0) << a.out;
  const auto A = section_values(a.out, "eng>", "A=");
  ASSERT_EQ(A.size(), 6u);
  const double h = 0.001;
  double dmu[3][3];
  for (int l = 0; l < 3; ++l) {
    std::vector<double> mu[2];
    for (int s = 0; s < 2; ++s) {
      double f[3] = {0.0, 0.0, 0.0};
      f[l] = s == 0 ? h : -h;
      std::ostringstream control;
      control << "task=energy theory=dft basis=6-31G field=" << f[0] << "," << f[1] << "," << f[2];
      const ChildResult e =
          run(write_temp_file(input(control.str(), kFieldExtra, *c.atoms, 0, 1), "field.inp"));
      ASSERT_EQ(e.status, 0) << e.out;
      mu[s] = section_values(e.out, "eng>", "D=");
      ASSERT_EQ(mu[s].size(), 3u);
    }
    for (int k = 0; k < 3; ++k) dmu[k][l] = (mu[0][k] - mu[1][k]) / (2 * h);
  }
  // Packed lower triangle xx, yx, yy, zx, zy, zz of d mu / dF.
  const int order[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (int m = 0; m < 6; ++m) {
    const int k = order[m][0], l = order[m][1];
    EXPECT_NEAR(A[m], dmu[k][l], 2e-4) << k << l;
    EXPECT_NEAR(A[m], dmu[l][k], 2e-4) << k << l;
  }
  // The report prints the polarisability itself (the negated field block).
  EXPECT_NE(a.out.find(" Dipole Polarizability:"), std::string::npos);
}

// A restricted open shell stops before the SCF.
TEST(DftHessianField, RestrictedOpenShellStopsBeforeTheScf) {
  const ChildResult r = run(write_temp_file(
      input("task=hessian theory=dft basis=STO-3G",
            "$dft functional=vwn $end\n$scf restrict=1 $end\n", kWaterCationB, 1, 2)));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("restricted open shell are not available"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" converged"), std::string::npos) << r.out;
}

}  // namespace dft_hessian_test
} // namespace
