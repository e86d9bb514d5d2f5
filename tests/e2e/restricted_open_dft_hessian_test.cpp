// End-to-end analytic second derivatives of the restricted open-shell
// Kohn-Sham energy over four-centre integrals (theory DFT_N4, restrict=1,
// task HESSIAN):
//  - the Hessian and the dipole derivatives against the steps of the
//    numeric Hessian job (central differences of the analytic restricted
//    open-shell gradients along three coordinates of two atoms),
//    doublet and triplet, pure and hybrid functionals; the neutral
//    molecules' dipole derivatives obey the sum rule sum_A dmu_k/dR_Al = 0;
//  - the polarisability against finite-field dipoles of energy runs, and the
//    same second derivatives on one and two processes;
//  - without beta electrons the restricted and the unrestricted orbitals
//    describe the same state: both give the same second derivatives.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace restricted_open_dft_hessian_e2e {
namespace restricted_open_dft_hessian_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Geometries in bohr, off symmetry so that every component moves.
struct Atom3 {
  int z;
  double x, y, zc;
};
const std::vector<Atom3> kAmidogen = {{7, 0.0, 0.0, 0.25}, {1, 0.0, 1.5, -0.9}, {1, 0.02, -1.55, -0.85}};
const std::vector<Atom3> kMethylene = {{6, 0.0, 0.0, 0.2}, {1, 0.0, 1.8, -0.75}, {1, 0.05, -1.85, -0.7}};
const std::vector<Atom3> kHydrogenTriplet = {{1, 0.0, 0.0, 0.0}, {1, 0.03, -0.02, 1.45}};

std::string input(const std::string& control, const std::string& functional,
                  const std::vector<Atom3>& atoms, int mult, int restrict,
                  const std::string& basis = "STO-3G", const std::string& extra = "") {
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=256 disk=-256 $end\n$control " << control << " theory=dft_n4 basis="
    << basis << " $end\n$dft functional=" << functional << " $end\n$scf restrict=" << restrict
    << " convergence=1e-10,1e-8 $end\n$grid accuracy=1e-6 $end\n"
    << extra << "$molecule units=b charge=0 mult=" << mult << "\n cartesian\n";
  for (const Atom3& a : atoms) s << " " << a.z << " " << a.x << " " << a.y << " " << a.zc << "\n";
  s << "$end\n";
  return s.str();
}

const char* kNumeric = "$d2edr2 length=0.001 displace=2 $end\n";

TEST(RestrictedOpenDftHessian, SecondDerivativesMatchDifferencesOfGradients) {
  struct Case {
    const char* name;
    const char* functional;
    const std::vector<Atom3>* atoms;
    int mult;
  } cases[] = {
      {"ROKS PBE NH2", "pbe", &kAmidogen, 2},
      {"ROKS B3LYP NH2", "b3lyp", &kAmidogen, 2},
      {"ROKS PBE0 triplet CH2", "pbe1", &kMethylene, 3},
  };
  for (const Case& c : cases) {
    const ChildResult a = run(write_temp_file(input("task=hessian", c.functional, *c.atoms, c.mult, 1)));
    const ChildResult n = run_difference_steps(
        input("task=hessian derivative=numeric", c.functional, *c.atoms, c.mult, 1, "STO-3G",
              kNumeric),
        3 * static_cast<int>(c.atoms->size()));
    ASSERT_NO_FATAL_FAILURE(
        expect_second_derivative_columns_match(a, n, c.atoms->size(), 0, c.name));
  }
}

// The field-field block against differences of the dipoles of energy runs
// in the fields +-h along each axis; two processes
// give the same second derivatives.
TEST(RestrictedOpenDftHessian, PolarisabilityMatchesFiniteFieldDipolesOnEveryProcessCount) {
  const std::string analytic = write_temp_file(input("task=hessian", "b3lyp", kAmidogen, 2, 1));
  const ChildResult a = run(analytic), a2 = run(analytic, 2);
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(a2.status, 0) << a2.out;
  const auto H = section_values(a.out, "eng>", "H="), H2 = section_values(a2.out, "eng>", "H=");
  ASSERT_EQ(H.size(), 45u) << a.out;
  ASSERT_EQ(H2.size(), H.size());
  for (std::size_t k = 0; k < H.size(); ++k) EXPECT_NEAR(H2[k], H[k], 1e-9) << k;
  const auto A = section_values(a.out, "eng>", "A="), A2 = section_values(a2.out, "eng>", "A=");
  ASSERT_EQ(A.size(), 6u) << a.out;
  ASSERT_EQ(A2.size(), A.size());
  // The radical's large hyperpolarisability leaves some 4e-5 in a central
  // difference of step 0.001: Richardson's combination of the steps h and
  // h/2 removes the h^2 term.
  const double h = 0.001;
  double dmu[3][3];
  for (int l = 0; l < 3; ++l) {
    double d[2][3];
    for (int half = 0; half < 2; ++half) {
      const double step = half ? h / 2 : h;
      std::vector<double> mu[2];
      // The fields +step and -step side by side on the two reserved cores.
      std::vector<std::string> files;
      for (int s = 0; s < 2; ++s) {
        double f[3] = {0.0, 0.0, 0.0};
        f[l] = s == 0 ? step : -step;
        std::ostringstream control;
        control << "task=energy field=" << f[0] << "," << f[1] << "," << f[2];
        files.push_back(write_temp_file(input(control.str(), "b3lyp", kAmidogen, 2, 1), "field.inp"));
      }
      const std::vector<ChildResult> both = run_together(files);
      for (int s = 0; s < 2; ++s) {
        const ChildResult& e = both[s];
        ASSERT_EQ(e.status, 0) << e.out;
        mu[s] = section_values(e.out, "eng>", "D=");
        ASSERT_EQ(mu[s].size(), 3u);
      }
      for (int k = 0; k < 3; ++k) d[half][k] = (mu[0][k] - mu[1][k]) / (2 * step);
    }
    for (int k = 0; k < 3; ++k) dmu[k][l] = (4.0 * d[1][k] - d[0][k]) / 3.0;
  }
  const int order[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (int m = 0; m < 6; ++m) {
    const int k = order[m][0], l = order[m][1];
    EXPECT_NEAR(A[m], dmu[k][l], 1e-5) << k << l;
    EXPECT_NEAR(A[m], dmu[l][k], 1e-5) << k << l;
    EXPECT_NEAR(A2[m], A[m], 1e-9) << k << l;
  }
}

// Triplet H2 (both electrons alpha): one orbital set or two, the same
// state and the same second derivatives.
TEST(RestrictedOpenDftHessian, WithoutBetaElectronsEqualsUnrestricted) {
  for (const char* functional : {"pbe", "b3lyp"}) {
    const ChildResult ro =
        run(write_temp_file(input("task=hessian", functional, kHydrogenTriplet, 3, 1, "6-31G")));
    const ChildResult un = run(write_temp_file(
        input("task=hessian", functional, kHydrogenTriplet, 3, 0, "6-31G"), "uks.inp"));
    ASSERT_EQ(ro.status, 0) << ro.out;
    ASSERT_EQ(un.status, 0) << un.out;
    for (const char* tag : {"H=", "Dx=", "A="}) {
      const auto a = section_values(ro.out, "eng>", tag), b = section_values(un.out, "eng>", tag);
      ASSERT_FALSE(a.empty()) << tag << ro.out;
      ASSERT_EQ(a.size(), b.size()) << tag;
      for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-7) << functional << tag << k;
    }
  }
}

}  // namespace restricted_open_dft_hessian_test
} // namespace
