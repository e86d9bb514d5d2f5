// The task NMR end to end with Hartree-Fock: the shielding report of water
// and methane in cc-pVDZ, the same on two processes and after moving the
// molecule, extra points and reference shieldings of the input group `nmr`,
// and the stops of references that have no shieldings.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace nmr_shielding_e2e {
namespace nmr_shielding_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const Geometry& g, const std::string& extra = "",
                  const std::string& theory = "hf", const char* basis = "cc-pVDZ") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=nmr theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 $end\n"
    << extra << molecule_group(g, 1);
  return write_temp_file(s.str());
}

const Geometry kMethane = {{6, 0.0, 0.0, 0.0},
                           {1, 0.6276, 0.6276, 0.6276},
                           {1, -0.6276, -0.6276, 0.6276},
                           {1, -0.6276, 0.6276, -0.6276},
                           {1, 0.6276, -0.6276, -0.6276}};

// Isotropic shieldings (ppm) beside Hartree-Fock values near the basis-set
// limit from the literature (water O 328.1, H 30.7; methane C 194.8, H 31.7;
// J. Gauss, J. Chem. Phys. 99 (1993) 3629): cc-pVDZ lies above them for the
// heavy atoms by its basis error. Equal nuclei agree; two processes and a
// moved molecule give the same report.
TEST(NmrShieldingJob, WaterAndMethaneInCcPvdz) {
  struct Case {
    const char* name;
    const Geometry* g;
    double heavy, proton; // literature, near the basis-set limit
    double heavy_tol;
  } cases[] = {{"water", &kWater, 328.1, 30.7, 25.0}, {"methane", &kMethane, 194.8, 31.7, 15.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult one = run(input(*c.g), 1);
    ASSERT_EQ(one.status, 0) << one.out;
    const std::vector<double> iso = isotropic_shieldings(one.out);
    ASSERT_EQ(iso.size(), c.g->size()) << one.out;
    EXPECT_NEAR(iso[0], c.heavy, c.heavy_tol);
    for (std::size_t a = 1; a < iso.size(); ++a) {
      EXPECT_NEAR(iso[a], c.proton, 1.0);
      EXPECT_NEAR(iso[a], iso[1], 2e-4);
    }
    const ChildResult two = run(input(rigidly_moved(*c.g, 11, {2.5, -1.5, 3.0})), 2);
    ASSERT_EQ(two.status, 0) << two.out;
    const std::vector<double> moved = isotropic_shieldings(two.out);
    ASSERT_EQ(moved.size(), iso.size()) << two.out;
    for (std::size_t a = 0; a < iso.size(); ++a) EXPECT_NEAR(moved[a], iso[a], 2e-4) << a;
  }
}

// Extra points are reported after the atoms without shift lines; the
// reference table gives the shifts.
TEST(NmrShieldingJob, PointsAndReferenceShieldings) {
  const std::string group = "$nmr standard=31.0 0 0 0 0 0 0 330.0 points=0 0 5 $end\n";
  const ChildResult r = run(input(kWater, group, "hf", "6-31G"), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n additional points:\n   0.00000000   0.00000000   5.00000000\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" Point    1 : isotropic="), std::string::npos) << r.out;
  const std::vector<double> iso = isotropic_shieldings(r.out);
  ASSERT_EQ(iso.size(), 3u) << r.out;
  const std::regex shift(" Atom +1 +O: isotropic= *(\\S+)  shift= *(\\S+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, shift)) << r.out;
  EXPECT_NEAR(std::stod(m[2]), 330.0 - std::stod(m[1]), 2e-4);
}

// References without a shielding route stop with the missing part named.
TEST(NmrShieldingJob, OtherReferencesStop) {
  struct Case {
    std::string theory;
    int mult;
    const char* text;
  } cases[] = {{"mp2", 1, "NMR shieldings of a correlated method for MP2: the shieldings are those"
                          " of Hartree-Fock and DFT; use theory=hf"},
               {"hf", 3, "NMR shieldings of an open-shell reference for HF: the shieldings are those"
                         " of closed-shell Hartree-Fock and DFT"},
               {"dft", 3, "NMR shieldings of an open-shell or relativistic reference: the"
                          " shieldings are those of closed-shell Hartree-Fock and DFT with four=0"}};
  for (const Case& c : cases) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control task=nmr theory=" << c.theory
      << " basis=6-31G $end\n"
      << molecule_group(kWater, c.mult);
    const ChildResult r = run(write_temp_file(s.str()), 1);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

}  // namespace nmr_shielding_test
} // namespace

namespace nmr_shielding_e2e {
namespace nmr_shielding_test {

// Isotropic value of the first centre in the report section behind `title`.
double first_isotropic(const std::string& out, const std::string& title) {
  const std::size_t at = out.find(title);
  if (at == std::string::npos) return std::nan("");
  return number_after(out.substr(at), "isotropic= *(\\S+)");
}

// Kohn-Sham shieldings with London orbitals: PBE water in 6-31G is the same
// after a rigid motion and on two processes (to the printed 1e-4 ppm); equal
// protons agree.
TEST(NmrShieldingJob, KohnShamWaterIndependentOfPosition) {
  const std::string pbe = "$dft functional=pbe $end\n";
  // The single-process runs side by side on the two cores the test reserves.
  const std::vector<ChildResult> ones =
      run_together({input(kWater, pbe, "dft", "6-31G"),
                    input(rigidly_moved(kWater, 7, {1.3, -0.8, 2.1}), pbe, "dft", "6-31G")});
  const ChildResult &r = ones[0], &m = ones[1];
  const ChildResult p = run(input(kWater, pbe, "dft", "6-31G"), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(m.status, 0) << m.out;
  ASSERT_EQ(p.status, 0) << p.out;
  const auto a = isotropic_shieldings(r.out), b = isotropic_shieldings(m.out),
             c = isotropic_shieldings(p.out);
  ASSERT_EQ(a.size(), 3u) << r.out;
  ASSERT_EQ(b.size(), 3u);
  ASSERT_EQ(c.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b[k], a[k], 2e-4) << k;
    EXPECT_NEAR(c[k], a[k], 2e-4) << k;
  }
  EXPECT_NEAR(a[1], a[2], 2e-4);
  // Oxygen well shielded, protons near 30 ppm.
  EXPECT_GT(a[0], 250.0);
  EXPECT_LT(a[0], 400.0);
  EXPECT_GT(a[1], 20.0);
  EXPECT_LT(a[1], 45.0);
}

// A closed-shell atom away from the origin: no paramagnetic part, and the
// diamagnetic part is the Lamb shielding (1/3c^2) <sum 1/r>. The peer
// program (psi4 1.3.2, PBE/6-31G, exact Coulomb and exchange-correlation
// integrals) gives the electronic potential -31.0863749 au at the nucleus of
// neon, i.e. 551.797 ppm; this program fits the density (about 1e-4 apart).
TEST(NmrShieldingJob, KohnShamAtomIsTheLambValue) {
  const Geometry ne = {{10, 0.3, -0.2, 0.5}};
  const ChildResult r = run(input(ne, "$dft functional=pbe $end\n", "dft", "6-31G"), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(first_isotropic(r.out, "Diamagnetic  Contribution:"), 551.797, 0.2) << r.out;
  EXPECT_NEAR(first_isotropic(r.out, "Paramagnetic Contribution:"), 0.0, 1e-4) << r.out;
  const std::size_t at = r.out.find("principal=", r.out.find("Paramagnetic Contribution:"));
  ASSERT_NE(at, std::string::npos);
  std::istringstream principal(r.out.substr(at + 10));
  for (int k = 0; k < 3; ++k) {
    double v = 1.0;
    principal >> v;
    EXPECT_NEAR(v, 0.0, 1e-4) << k;
  }
}

}  // namespace nmr_shielding_test
} // namespace
