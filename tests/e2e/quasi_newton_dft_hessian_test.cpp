// End-to-end analytic second derivatives of the Kohn-Sham energy over
// four-centre integrals (theory DFT_N4, task HESSIAN):
//  - the Hessian and the dipole derivatives against the steps of the
//    numeric Hessian job (central differences of analytic gradients along
//    three coordinates of two atoms, the grid of the reference geometry
//    held), closed and open shells, pure and hybrid functionals
//    (whole, partial and range-separated exact exchange);
//  - the dipole derivatives obey the sum rule sum_A dmu_k/dR_Al = q delta_kl;
//  - the polarisability against finite-field dipoles of energy runs;
//  - the same second derivatives on one and two processes;
//  - the nonlocal VV10 term's share of them.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace quasi_newton_dft_hessian_e2e {
namespace quasi_newton_dft_hessian_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Geometries in bohr, slightly off symmetry so that every component moves.
struct Atom3 {
  int z;
  double x, y, zc;
};
const std::vector<Atom3> kWaterB = {
    {8, 0.0, 0.0, 0.221664}, {1, 0.0, 1.430901, -0.886665}, {1, 0.02, -1.430901, -0.886665}};
const std::vector<Atom3> kAmidogenB = {{7, 0.0, 0.0, 0.25}, {1, 0.0, 1.5, -0.9}, {1, 0.0, -1.55, -0.85}};

std::string molecule_b(const std::vector<Atom3>& atoms, int charge, int mult) {
  std::ostringstream s;
  s.precision(17);
  s << "$molecule units=b charge=" << charge << " mult=" << mult << "\n cartesian\n";
  for (const Atom3& a : atoms) s << " " << a.z << " " << a.x << " " << a.y << " " << a.zc << "\n";
  s << "$end\n";
  return s.str();
}

std::string hessian_input(const std::string& control, const std::string& functional,
                          const std::vector<Atom3>& atoms, int charge, int mult,
                          const std::string& extra = "", const std::string& accuracy = "1e-6") {
  return "$system memory=256 disk=-256 $end\n$control " + control +
         " theory=dft_n4 basis=STO-3G $end\n$dft functional=" + functional +
         " $end\n$scf convergence=1e-10,1e-8 $end\n$grid accuracy=" + accuracy +
         " $end\n" + extra +
         molecule_b(atoms, charge, mult);
}

// Pure and hybrid (whole, partial and range-separated exact exchange),
// closed and open shells; the cation's dipole derivatives obey the sum rule
// sum_A dmu_k/dR_Al = q delta_kl.
TEST(QuasiNewtonDftHessian, SecondDerivativesMatchDifferencesOfGradients) {
  const std::vector<Atom3> kWaterCationB = {
      {8, 0.0, 0.0, 0.2}, {1, 0.0, 1.5, -0.9}, {1, 0.03, -1.45, -0.85}};
  struct Case {
    const char* name;
    const char* functional;
    const std::vector<Atom3>* atoms;
    int charge, mult;
  } cases[] = {
      {"RKS PBE0 water", "pbe1", &kWaterB, 0, 1},
      {"RKS PBE water", "pbe", &kWaterB, 0, 1},
      {"UKS B3LYP water cation", "b3lyp", &kWaterCationB, 1, 2},
      {"UKS range-separated LPBE NH2", "lpbe(3.0)", &kAmidogenB, 0, 2},
  };
  for (const Case& c : cases) {
    const std::string analytic =
        write_temp_file(hessian_input("task=hessian", c.functional, *c.atoms, c.charge, c.mult));
    const ChildResult a = run(analytic);
    const ChildResult n = run_difference_steps(
        hessian_input("task=hessian derivative=numeric", c.functional, *c.atoms, c.charge, c.mult,
                      "$d2edr2 length=0.001 displace=2 $end\n"),
        3 * static_cast<int>(c.atoms->size()));
    ASSERT_NO_FATAL_FAILURE(
        expect_second_derivative_columns_match(a, n, c.atoms->size(), c.charge, c.name));
  }
}

// The field-field block against central differences (0.001 au) of the
// dipoles of energy runs in the fields +-h along each axis; two processes
// give the same gradient and second derivatives.
TEST(QuasiNewtonDftHessian, PolarisabilityMatchesFiniteFieldDipolesOnEveryProcessCount) {
  const std::string analytic = write_temp_file(hessian_input("task=hessian", "pbe1", kWaterB, 0, 1));
  const ChildResult a = run(analytic), a2 = run(analytic, 2);
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(a2.status, 0) << a2.out;
  const auto H = section_values(a.out, "eng>", "H="), H2 = section_values(a2.out, "eng>", "H=");
  ASSERT_EQ(H2.size(), H.size());
  for (std::size_t k = 0; k < H.size(); ++k) EXPECT_NEAR(H2[k], H[k], 1e-9) << k;
  const auto G = section_values(a.out, "eng>", "G="), G2 = section_values(a2.out, "eng>", "G=");
  ASSERT_EQ(G.size(), 9u) << a.out;
  ASSERT_EQ(G2.size(), G.size());
  for (std::size_t k = 0; k < G.size(); ++k) EXPECT_NEAR(G2[k], G[k], 1e-10) << k;
  const auto A = section_values(a.out, "eng>", "A=");
  ASSERT_EQ(A.size(), 6u) << a.out;
  const double h = 0.001;
  double dmu[3][3];
  for (int l = 0; l < 3; ++l) {
    std::vector<double> mu[2];
    // The fields +h and -h side by side on the two reserved cores.
    std::vector<std::string> files;
    for (int s = 0; s < 2; ++s) {
      double f[3] = {0.0, 0.0, 0.0};
      f[l] = s == 0 ? h : -h;
      std::ostringstream control;
      control << "task=energy field=" << f[0] << "," << f[1] << "," << f[2];
      files.push_back(
          write_temp_file(hessian_input(control.str(), "pbe1", kWaterB, 0, 1), "field.inp"));
    }
    const std::vector<ChildResult> both = run_together(files);
    for (int s = 0; s < 2; ++s) {
      const ChildResult& e = both[s];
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
    EXPECT_NEAR(A[m], dmu[k][l], 1e-5) << k << l;
    EXPECT_NEAR(A[m], dmu[l][k], 1e-5) << k << l;
  }
}


// The nonlocal VV10 term (its pair integral grows with the square of the
// point count: a diatomic on a coarse grid). On that grid the differences
// of gradients carry an error of their own (3e-5 here), the same with and
// without the term: analytic minus numeric (the columns of the checked
// coordinates) agrees between VV10 and PBE, while the second derivatives
// themselves differ by some 5e-3.
TEST(QuasiNewtonDftHessian, NonlocalTermMatchesDifferencesOfGradients) {
  const std::vector<Atom3> kHydrogenFluorideB = {{9, 0.0, 0.0, 0.0}, {1, 0.05, -0.03, 1.73}};
  const int n3 = 6;
  const double h = 1e-3;
  // Per functional: analytic Hessian and dipole derivatives, and their
  // columns of the checked coordinates minus the differences of the steps.
  std::vector<double> H[2], D[2], dH[2], dD[2];
  const char* functionals[2] = {"rpw86pbevv", "pbe"};
  for (int f = 0; f < 2; ++f) {
    const std::string step = "$d2edr2 length=0.001 displace=2 $end\n";
    const ChildResult a = run(write_temp_file(
        hessian_input("task=hessian", functionals[f], kHydrogenFluorideB, 0, 1, step, "1e-4")));
    ASSERT_EQ(a.status, 0) << a.out;
    H[f] = section_values(a.out, "eng>", "H=");
    D[f] = section_values(a.out, "eng>", "Dx=");
    ASSERT_EQ(H[f].size(), 21u) << a.out;
    ASSERT_EQ(D[f].size(), 18u) << a.out;
    const ChildResult n = run_difference_steps(
        hessian_input("task=hessian derivative=numeric", functionals[f], kHydrogenFluorideB, 0, 1,
                      step, "1e-4"),
        n3);
    ASSERT_EQ(n.status, 0) << n.out;
    for (int b = kFirstDifferenceCoordinate; b <= kLastDifferenceCoordinate; ++b) {
      const auto gp = step_values(n.out, "num>", b, "G="),
                 gm = step_values(n.out, "num>", n3 + b, "G=");
      const auto dp = step_values(n.out, "num>", b, "D="),
                 dm = step_values(n.out, "num>", n3 + b, "D=");
      ASSERT_EQ(gp.size(), 6u) << n.out;
      ASSERT_EQ(gm.size(), 6u) << n.out;
      ASSERT_EQ(dp.size(), 3u) << n.out;
      ASSERT_EQ(dm.size(), 3u) << n.out;
      for (int i = 0; i < n3; ++i) {
        const int hi = std::max(i, b - 1), lo = std::min(i, b - 1);
        dH[f].push_back(H[f][hi * (hi + 1) / 2 + lo] - (gp[i] - gm[i]) / (2 * h));
      }
      for (int k = 0; k < 3; ++k)
        dD[f].push_back(D[f][3 * (b - 1) + k] - (dp[k] - dm[k]) / (2 * h));
    }
  }
  double share = 0.0;
  for (std::size_t k = 0; k < 21; ++k) share = std::max(share, std::fabs(H[0][k] - H[1][k]));
  for (std::size_t k = 0; k < dH[0].size(); ++k) EXPECT_NEAR(dH[0][k], dH[1][k], 2e-6) << k;
  for (std::size_t k = 0; k < dD[0].size(); ++k) EXPECT_NEAR(dD[0][k], dD[1][k], 1e-6) << k;
  EXPECT_GT(share, 1e-3);
}

}  // namespace quasi_newton_dft_hessian_test
} // namespace
