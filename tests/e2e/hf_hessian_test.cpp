// End-to-end analytic second derivatives of the Hartree-Fock energy over
// four-centre integrals (task HESSIAN, theory HF, derivative=analytic):
//  - the Hessian and the dipole derivatives against the numeric Hessian job
//    (central differences of analytic gradients), closed shell and a
//    charged open shell (unrestricted and restricted), response matrices from stored and
//    from recomputed integrals, with the dipole-derivative sum rule;
//  - the same Hessian and frequencies on 1 and 4 processes;
//  - water RHF/6-31G* frequencies, zero-point energy, enthalpy and Gibbs
//    energy corrections at 298.15 K and the static
//    RHF/cc-pVDZ polarisability against the peer program;
//  - RIHF stops before the SCF.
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

namespace talvero::test::e2e {
namespace hf_hessian_test {
namespace hf_hessian_e2e {

// Bohr.
struct Atom3 {
  int z;
  double x, y, zc;
};
const std::vector<Atom3> kWaterB = {
    {8, 0.0, 0.0, 0.221664}, {1, 0.0, 1.430901, -0.886665}, {1, 0.02, -1.430901, -0.886665}};
const std::vector<Atom3> kWaterCationB = {
    {8, 0.0, 0.0, 0.2}, {1, 0.0, 1.5, -0.9}, {1, 0.03, -1.45, -0.85}};
const std::vector<Atom3> kHydrogenFluorideB = {{9, 0.0, 0.0, 0.0}, {1, 0.1, 0.2, 1.75}};

std::string input(const std::string& control, const std::string& extra,
                  const std::vector<Atom3>& atoms, int charge, int mult) {
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=256 disk=-256 $end\n$control " << control << " $end\n"
    << extra << "$molecule units=b charge=" << charge << " mult=" << mult << "\n cartesian\n";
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
const Case kCases[] = {
    {"RHF water", "task=hessian theory=hf basis=6-31G derivative=analytic",
     "$scf convergence=1e-10,1e-8 $end\n", &kWaterB, 0, 1},
    {"UHF water cation", "task=hessian theory=hf basis=STO-3G derivative=analytic",
     "$scf convergence=1e-10,1e-8 restrict=0 $end\n", &kWaterCationB, 1, 2},
    // Integral-direct response matrices.
    {"direct RHF hydrogen fluoride", "task=hessian theory=hf basis=6-31G derivative=analytic",
     "$scf convergence=1e-10,1e-8 $end\n$integral direct=1 $end\n", &kHydrogenFluorideB, 0, 1},
    {"direct UHF water cation", "task=hessian theory=hf basis=STO-3G derivative=analytic",
     "$scf convergence=1e-10,1e-8 restrict=0 $end\n$integral direct=1 $end\n", &kWaterCationB,
     1, 2},
    // One orbital set for both spins.
    {"ROHF water cation", "task=hessian theory=hf basis=6-31G derivative=analytic",
     "$scf convergence=1e-10,1e-8 restrict=1 $end\n", &kWaterCationB, 1, 2},
    {"direct ROHF water cation", "task=hessian theory=hf basis=STO-3G derivative=analytic",
     "$scf convergence=1e-10,1e-8 restrict=1 $end\n$integral direct=1 $end\n", &kWaterCationB,
     1, 2},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HfHessian : public ::testing::TestWithParam<Case> {};

TEST_P(HfHessian, AgreesWithDifferencesOfGradientsOnEveryProcessCount) {
  const Case& c = GetParam();
  const std::string analytic =
      write_temp_file(input(c.control, c.extra, *c.atoms, c.charge, c.mult));
  std::string control = c.control;
  control.replace(control.find("analytic"), 8, "numeric");
  const std::string numeric = write_temp_file(
      input(control, std::string(c.extra) + "$d2edr2 length=0.001 displace=2 $end\n", *c.atoms,
            c.charge, c.mult),
      "numeric.inp");
  const ChildResult a = run(analytic), a4 = run(analytic, 4), n = run(numeric, 2);
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(a4.status, 0) << a4.out;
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

  const auto H4 = section_values(a4.out, "eng>", "H=");
  ASSERT_EQ(H4.size(), H.size());
  for (std::size_t k = 0; k < H.size(); ++k) EXPECT_NEAR(H4[k], H[k], 1e-10) << k;
  const auto f1 = summary_frequencies(a.out), f4 = summary_frequencies(a4.out),
             fn = summary_frequencies(n.out);
  ASSERT_EQ(f1.size(), n3 - (c.atoms->size() == 2 ? 5 : 6)) << a.out;
  EXPECT_EQ(f1, f4);
  ASSERT_EQ(fn.size(), f1.size());
  for (std::size_t k = 0; k < f1.size(); ++k) EXPECT_NEAR(f1[k], fn[k], 0.1) << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, HfHessian, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string s = info.param.name;
  for (char& ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s;
});

// The peer's optimised water RHF/6-31G* (spherical d): harmonic frequencies
// and zero-point energy (values2.tsv, psi4 1.3.2), rescaled from the peer's
// amu (CODATA 2014, 1822.888486192) to the program's (CODATA 2018,
// 1822.888486209): a change of 5e-12.
TEST(HfHessianPeer, WaterRhf631gsFrequencies) {
  const double r = 0.9475631004870952, half = 105.58468341056387 * M_PI / 360.0;
  const Geometry water = {{8, 0.0, 0.0, 0.0},
                          {1, 0.0, r * std::sin(half), -r * std::cos(half)},
                          {1, 0.0, -r * std::sin(half), -r * std::cos(half)}};
  const ChildResult out = run(write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=hessian theory=hf basis=6-31G* derivative=analytic $end\n"
      "$scf convergence=1e-10,1e-9 $end\n$thermo sigma=2 $end\n" +
      molecule_group(water, 1)));
  ASSERT_EQ(out.status, 0) << out.out;
  const double scale = std::sqrt(1822.888486192 / 1822.888486209);
  const double peer[3] = {1826.5069165306331, 4056.399333556904, 4174.513007331485};
  const std::vector<double> f = summary_frequencies(out.out);
  ASSERT_EQ(f.size(), 3u) << out.out;
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(f[j], peer[j] * scale, 0.1) << j;
  EXPECT_NEAR(number_after(out.out, "ZPVE = +(\\S+) a.u."), 0.022912486787720523 * scale, 1e-6);

  // Enthalpy and Gibbs corrections at 298.15 K (values2.tsv): the peer's,
  // with its vibrational terms replaced by those of the rescaled
  // frequencies and the mass scaling of the translational and rotational
  // entropies (each 3/2 k ln(amu ratio)). The report prints kcal/mol.
  const double kT = 3.1668105e-6 * 298.15, cm = 219474.6313702, kcal = 627.5095515769344;
  const double ratio = 1.0 / (scale * scale);
  const auto e_vib = [&](double w) { return w / 2 + w / (std::exp(w / kT) - 1); };
  const auto g_vib = [&](double w) { return w / 2 + kT * std::log(1 - std::exp(-w / kT)); };
  double H = 0.02669046206666821, G = 0.005315332560653974 - 3 * kT * std::log(ratio);
  for (double w : peer) {
    H += e_vib(w * scale / cm) - e_vib(w / cm);
    G += g_vib(w * scale / cm) - g_vib(w / cm);
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out.out, m,
                                std::regex(" total +\\S+ +\\S+ +\\S+ +(\\S+) +(\\S+)\n")))
      << out.out;
  EXPECT_NEAR(std::stod(m[1]) / kcal, H, 1e-6);
  EXPECT_NEAR(std::stod(m[2]) / kcal, G, 1e-6);
}

// Static RHF/cc-pVDZ polarisability of water (reference geometry, yz plane,
// C2 axis along z) against the peer's CPHF values (values2.tsv, psi4
// 1.3.2): xx 3.0401396461, yy 6.9171204452, zz 5.0917419410 bohr^3. The
// field block of the result holds the negative polarisability.
TEST(HfHessianPeer, WaterRhfPolarisability) {
  const ChildResult out = run(write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=hessian theory=hf basis=cc-pVDZ derivative=analytic $end\n"
      "$scf convergence=1e-10,1e-9 $end\n" +
      molecule_group(kWater, 1)));
  ASSERT_EQ(out.status, 0) << out.out;
  const auto A = section_values(out.out, "eng>", "A=");
  ASSERT_GE(A.size(), 6u) << out.out;
  EXPECT_NEAR(-A[0], 3.0401396461213173, 1e-5);
  EXPECT_NEAR(-A[2], 6.9171204452277335, 1e-5);
  EXPECT_NEAR(-A[5], 5.091741940976763, 1e-5);
  for (int m : {1, 3, 4}) EXPECT_NEAR(A[m], 0.0, 1e-6) << m;
  // The table of the analytic Hessian job: the polarisability it computed.
  EXPECT_NEAR(number_after(out.out, "\n Dipole Polarizability:\n +(\\S+)\n"), 3.0401396461213173, 2e-6)
      << out.out;
}

// Requests without a second-derivative chain stop before the SCF: the
// density-fitted RIHF (which used to end with zero gradient and Hessian
// records and status 0).
TEST(HfHessianPeer, RequestsWithoutAChainStopBeforeTheScf) {
  struct Stop {
    const char* theory;
    const char* scf;
    int charge, mult;
    const char* message;
  } cases[] = {{"rihf", "", 0, 1, "theory RIHF: analytic second derivatives are not available"}};
  for (const Stop& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(write_temp_file(input(
        std::string("task=hessian basis=STO-3G derivative=analytic theory=") + c.theory, c.scf,
        c.charge == 0 ? kWaterB : kWaterCationB, c.charge, c.mult)));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("converged"), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace hf_hessian_test
} // namespace talvero::test::e2e
